#include "DatabaseStore.h"

#include "ConnectionString.h"
#include "CopyText.h"
#include "DatabaseLog.h"
#include "SchemaSql.h"
#include "ServerRows.h"

#include "WorkControl.h"

#include <QElapsedTimer>
#include <algorithm>
#include <exception>
#include <thread>

DatabaseStore::DatabaseStore(std::string conninfo, std::string password)
    : conninfo_(std::move(conninfo)), password_(std::move(password)) {}

DatabaseStore::~DatabaseStore() = default;

PgConnection& DatabaseStore::connection() {
    // A connection the server or the network ended is made again for the
    // next operation.
    if (connection_ && PQstatus(connection_->get()) != CONNECTION_OK)
        connection_.reset();
    if (!connection_) {
        try {
            connection_ = std::make_unique<PgConnection>(conninfo_, password_);
        } catch (const std::exception& e) {
            qCWarning(databaseLog).noquote()
                << "connection to" << loggedServer(conninfo_) << "failed -" << e.what();
            throw;
        }
        qCInfo(databaseLog).noquote() << "connected to" << loggedServer(conninfo_);
        // Once per connection: the schema does not change under a running
        // program's feet without its administrator stopping it. A database
        // without it is asked again by the next operation.
        try {
            schema::requireSchema(*connection_);
        } catch (const std::exception&) {
            connection_.reset();
            throw;
        }
    }
    return *connection_;
}

namespace {

// A text array as PostgreSQL reads one from a parameter: each element
// quoted, with " and \ escaped; the whole goes as one bound value.
void appendArrayText(std::string& out, std::string_view utf8) {
    out += '"';
    for (char c : utf8) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

// One array parameter per field, in field order, of the records at
// `positions`.
template <class Leaf>
std::vector<std::string> fieldArrays(const RecordQueue<Leaf>& queue,
                                     const std::vector<std::size_t>& positions) {
    const auto& fields = CategoryTraits<Leaf>::fields;
    std::vector<std::string> arrays(fields.size(), "{");
    std::string utf8;
    for (std::size_t n = 0; n < positions.size(); ++n) {
        const Leaf& record = queue[positions[n]];
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::string& array = arrays[i];
            if (n > 0)
                array += ',';
            if (fields[i].kind() == FieldKind::Integer) {
                copytext::appendInteger(array, record.*fields[i].integer);
            } else {
                utf8.clear();
                copytext::appendUtf8(utf8, record.*fields[i].text);
                appendArrayText(array, utf8);
            }
        }
    }
    for (std::string& array : arrays)
        array += '}';
    return arrays;
}

std::string integerArray(const std::vector<long long>& values) {
    std::string array = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            array += ',';
        copytext::appendInteger(array, values[i]);
    }
    return array + '}';
}

// "$3::integer[], $4::text[], …" for the fields, from parameter `first`.
template <class Leaf> std::string fieldParameters(int first) {
    std::string list;
    int n = first;
    for (const auto& field : CategoryTraits<Leaf>::fields) {
        if (!list.empty())
            list += ", ";
        list += '$' + std::to_string(n++) +
                (field.kind() == FieldKind::Integer ? "::integer[]" : "::text[]");
    }
    return list;
}

template <class Leaf> std::string prefixedColumns(const char* prefix) {
    std::string list;
    for (const auto& field : CategoryTraits<Leaf>::fields) {
        if (!list.empty())
            list += ", ";
        list += std::string(prefix) + field.column;
    }
    return list;
}

// A batch is sent in one round trip while its answers are small; a larger
// one statement by statement, so that neither side waits on the other's
// full socket.
constexpr std::size_t pipelinedRecords = 20000;

// A statement refused in a pipeline leaves its transaction aborted, the
// COMMIT skipped: the connection serves the next operation only once it is
// rolled back.
void rollBackAfterFailure(PgConnection& db) {
    if (PQstatus(db.get()) == CONNECTION_OK && PQtransactionStatus(db.get()) != PQTRANS_IDLE)
        PQclear(PQexec(db.get(), "ROLLBACK"));
}

} // namespace

// What one category's save sends and where its answers go.
struct CategoryPlan {
    std::vector<std::size_t> inserts, updates, removals;
    // Pending records whose removed row the operator brought back
    // («Восстановить»): among the updates, but pending in the store.
    std::vector<std::size_t> restores;
    // Corrections and removals whose conflict waits for the operator.
    std::vector<std::size_t> waiting;
    std::size_t pendingCount = 0;
    // Statement numbers: the insert, the read of the inserted records' rows
    // by their keys (when the inserts are keyed), the corrections, the
    // removals.
    int insertAt = -1, rowsOfKeysAt = -1, updateAt = -1, removeAt = -1;
    // The insert that takes a record whose key a row has already as that
    // row's, and the read of the rows by their keys (DatabaseStore.cpp's
    // useKeyedInserts).
    std::string keyedInsertSql, rowsOfKeysSql;
};

namespace {

// The inserted records' keys as the text of a uuid array, for one bound
// parameter; a pending record without a key (put straight into a queue) gets
// one for this save.
std::string keyArray(const Objects& store, int category,
                     const std::vector<std::size_t>& positions) {
    std::string array = "{";
    for (std::size_t n = 0; n < positions.size(); ++n) {
        if (n > 0)
            array += ',';
        QUuid key = store.entryKey(category, positions[n]);
        if (key.isNull())
            key = QUuid::createUuid();
        array += key.toByteArray(QUuid::WithoutBraces).toStdString();
    }
    return array + '}';
}

// The ids and versions that came back from a statement, in id order.
std::vector<std::pair<std::int64_t, std::int32_t>> returnedRows(const PgResult& rows) {
    std::vector<std::pair<std::int64_t, std::int32_t>> done;
    done.reserve(std::size_t(rows.rows()));
    for (int r = 0; r < rows.rows(); ++r)
        done.emplace_back(rows.integer(r, 0), std::int32_t(rows.integer(r, 1)));
    std::sort(done.begin(), done.end());
    return done;
}

bool returned(const std::vector<std::pair<std::int64_t, std::int32_t>>& done, std::int64_t id) {
    const auto it =
        std::lower_bound(done.begin(), done.end(), std::pair<std::int64_t, std::int32_t>{id, 0});
    return it != done.end() && it->first == id;
}

} // namespace

// What a save sends, made on the store's thread; the answers, got off it.
struct DatabaseSavePlan {
    std::vector<PgConnection::Statement> statements{{"BEGIN", {}}};
    std::array<CategoryPlan, CategoryCount> plans;
    // The inserts are keyed: a record whose key a row has is that row's.
    bool keyed = false;
    // The row ids of each category's updates and removals, as planned.
    std::array<std::vector<std::int64_t>, CategoryCount> updateIds, removalIds;
    std::size_t records = 0;
    std::vector<PgResult> results;
    // The server's rows of the corrections and removals that matched nothing.
    PerCategory<ServerRows> conflictRows;
    qint64 milliseconds = 0;
};

void DatabaseStore::noteConflict(Objects& store, const SaveConflict& conflict) {
    LineConflict line;
    line.removedThere = conflict.goneOnServer;
    line.theirs = conflict.goneOnServer ? QByteArray() : conflict.theirs;
    line.changedBy = conflict.changedBy;
    line.changedAt = conflict.changedAt;
    store.setConflict(conflict.category, conflict.position, std::move(line));
    conflictVersions_[std::size_t(conflict.category)][conflict.position] = conflict.serverVersion;
}

void DatabaseStore::adoptAnsweredConflicts(const Objects& store) {
    for (int k = 0; k < CategoryCount; ++k) {
        auto& versions = conflictVersions_[std::size_t(k)];
        for (auto it = versions.begin(); it != versions.end();) {
            if (store.conflictAt(k, it->first)) {
                ++it;
                continue;
            }
            RecordKeys& keys = keys_[std::size_t(k)];
            keys.set(it->first, keys.id(it->first), it->second);
            it = versions.erase(it);
        }
    }
}

bool DatabaseStore::writesNothing(const DatabaseSavePlan& plan) {
    return plan.statements.size() == 1;
}

std::shared_ptr<DatabaseSavePlan> DatabaseStore::planSave(const Objects& store) {
    adoptAnsweredConflicts(store);
    auto planned = std::make_shared<DatabaseSavePlan>();
    std::vector<PgConnection::Statement>& statements = planned->statements;
    std::size_t& records = planned->records;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = categoryIndex<Leaf>;
        CategoryPlan& plan = planned->plans[k];
        const RecordQueue<Leaf>& queue = store.queue<Leaf>();
        const RecordKeys& keys = keys_[k];
        plan.pendingCount = queue.pending().size();
        for (std::size_t p : queue.pending()) {
            if (store.isRemoved(k, p))
                continue;
            if (keys.id(p) != 0) {
                plan.restores.push_back(p); // its row is there, removed
                plan.updates.push_back(p);
            } else {
                plan.inserts.push_back(p);
            }
        }
        for (std::size_t p : store.changedPositions(k)) {
            if (keys.id(p) == 0 || queue.isPending(p))
                continue; // no row: an added record, which the inserts carry
            if (store.conflictAt(k, p)) {
                plan.waiting.push_back(p);
                continue;
            }
            (store.isRemoved(k, p) ? plan.removals : plan.updates).push_back(p);
        }
        std::sort(plan.updates.begin(), plan.updates.end());
        const std::string table = schema::tableName<Leaf>();
        const std::string columns = schema::fieldColumns<Leaf>();
        if (!plan.inserts.empty()) {
            // Each record goes in under its key, which no two rows share. A
            // key on a row already means an earlier save wrote the record
            // and ended before the recovery file heard (a crash, a
            // connection lost on COMMIT): that refuses the statement, and
            // the save runs again with the keyed inserts, which take such a
            // row as the record's. Not so from the start, since `ON
            // CONFLICT` and the read of the rows by their keys cost a save
            // of a hundred records half a millisecond on the server.
            std::vector<std::string> values{keyArray(store, k, plan.inserts)};
            for (std::string& array : fieldArrays(queue, plan.inserts))
                values.push_back(std::move(array));
            const std::string insert =
                "INSERT INTO " + table + " (entry_key, " + columns + ") SELECT entry_key, " +
                columns + " FROM unnest($1::uuid[], " + fieldParameters<Leaf>(2) +
                ") WITH ORDINALITY AS u(entry_key, " + columns + ", k_order) ORDER BY k_order ";
            plan.insertAt = int(statements.size());
            statements.push_back({insert + "RETURNING id, version", std::move(values)});
            // The rows of all the keys, in the records' order: those just
            // made and those found.
            plan.keyedInsertSql =
                insert +
                "ON CONFLICT (entry_key) WHERE entry_key IS NOT NULL DO NOTHING RETURNING id";
            plan.rowsOfKeysSql = "SELECT u.k_order, t.id, t.version FROM unnest($1::uuid[]) WITH "
                                 "ORDINALITY AS u(entry_key, k_order) JOIN " +
                                 table + " AS t ON t.entry_key = u.entry_key ORDER BY u.k_order";
        }
        const auto keyArrays = [&](const std::vector<std::size_t>& positions,
                                   std::vector<std::int64_t>& planned) {
            std::vector<long long> ids, versions;
            for (std::size_t p : positions) {
                ids.push_back(keys.id(p));
                versions.push_back(keys.version(p));
                planned.push_back(keys.id(p));
            }
            return std::vector<std::string>{integerArray(ids), integerArray(versions)};
        };
        if (!plan.updates.empty()) {
            plan.updateAt = int(statements.size());
            std::vector<std::string> values = keyArrays(plan.updates, planned->updateIds[k]);
            for (std::string& array : fieldArrays(queue, plan.updates))
                values.push_back(std::move(array));
            std::string set;
            for (const auto& field : CategoryTraits<Leaf>::fields)
                set += std::string(field.column) + " = u." + field.column + ", ";
            statements.push_back({"UPDATE " + table + " AS t SET " + set +
                                      "deleted = false FROM unnest($1::bigint[], "
                                      "$2::integer[], " +
                                      fieldParameters<Leaf>(3) + ") AS u(k_id, k_version, " +
                                      columns +
                                      ") WHERE t.id = u.k_id AND t.version = u.k_version "
                                      "RETURNING t.id, t.version",
                                  std::move(values)});
        }
        if (!plan.removals.empty()) {
            plan.removeAt = int(statements.size());
            statements.push_back({"UPDATE " + table +
                                      " AS t SET deleted = true FROM unnest($1::bigint[], "
                                      "$2::integer[]) AS u(k_id, k_version) WHERE t.id = u.k_id "
                                      "AND t.version = u.k_version RETURNING t.id, t.version",
                                  keyArrays(plan.removals, planned->removalIds[k])});
        }
        records += plan.inserts.size() + plan.updates.size() + plan.removals.size();
    });
    if (!writesNothing(*planned))
        statements.push_back({"COMMIT", {}});
    return planned;
}

namespace {

// Makes the save's inserts keyed (CategoryPlan::keyedInsertSql), each
// followed by the read of its rows by their keys; the statements are
// BEGIN, each category's insert, correction and removal in that order, and
// COMMIT.
void useKeyedInserts(DatabaseSavePlan& planned) {
    std::vector<PgConnection::Statement>& statements = planned.statements;
    std::vector<PgConnection::Statement> keyed;
    keyed.reserve(statements.size() + CategoryCount);
    keyed.push_back(std::move(statements.front()));
    const auto take = [&](int& at) {
        if (at < 0)
            return;
        PgConnection::Statement& statement = statements[std::size_t(at)];
        at = int(keyed.size());
        keyed.push_back(std::move(statement));
    };
    for (CategoryPlan& plan : planned.plans) {
        if (plan.insertAt >= 0) {
            PgConnection::Statement& insert = statements[std::size_t(plan.insertAt)];
            insert.sql = plan.keyedInsertSql;
            const std::string keys = insert.values.front();
            take(plan.insertAt);
            plan.rowsOfKeysAt = int(keyed.size());
            keyed.push_back({plan.rowsOfKeysSql, {keys}});
        }
        take(plan.updateAt);
        take(plan.removeAt);
    }
    keyed.push_back(std::move(statements.back()));
    statements = std::move(keyed);
    planned.keyed = true;
}

} // namespace

void DatabaseStore::runSave(
    DatabaseSavePlan& planned,
    const std::function<void(const std::array<std::size_t, CategoryCount>&)>& whenCommitted) {
    if (writesNothing(planned))
        return;
    QElapsedTimer clock;
    clock.start();
    PgConnection& db = connection();
    std::vector<PgResult>& results = planned.results;
    const auto transaction = [&] {
        const std::vector<PgConnection::Statement>& statements = planned.statements;
        results.clear();
        if (planned.records <= pipelinedRecords) {
            try {
                results = db.pipeline(statements);
            } catch (const DatabaseError&) {
                rollBackAfterFailure(db);
                throw;
            }
        } else {
            PgTransaction whole(db);
            results.emplace_back();
            for (std::size_t i = 1; i + 1 < statements.size(); ++i)
                results.push_back(db.query(statements[i].sql, statements[i].values));
            whole.commit();
            results.emplace_back();
        }
    };
    try {
        transaction();
    } catch (const DatabaseError& e) {
        // A unique violation in a save is a record's key on a row already
        // (the ids are the identity's): nothing was written, and the keyed
        // inserts take those rows as their records'.
        if (e.sqlState() != "23505" || planned.keyed)
            throw;
        qCInfo(databaseLog).noquote() << "save" << loggedServer(conninfo_)
                                      << "- a record's row is there already, saving again";
        useKeyedInserts(planned);
        transaction();
    }
    if (whenCommitted) {
        std::array<std::size_t, CategoryCount> taken{};
        for (int k = 0; k < CategoryCount; ++k)
            taken[std::size_t(k)] = planned.plans[std::size_t(k)].pendingCount;
        whenCommitted(taken);
    }
    // Committed. What the server holds for each correction or removal that
    // matched nothing, for the operator to compare.
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = categoryIndex<Leaf>;
        const CategoryPlan& plan = planned.plans[k];
        std::vector<std::int64_t> unmatched;
        const auto collect = [&](int at, const std::vector<std::int64_t>& ids) {
            if (at < 0)
                return;
            const auto done = returnedRows(results[std::size_t(at)]);
            for (std::int64_t id : ids)
                if (!returned(done, id))
                    unmatched.push_back(id);
        };
        collect(plan.updateAt, planned.updateIds[k]);
        collect(plan.removeAt, planned.removalIds[k]);
        if (unmatched.empty())
            return;
        // The save is in: a failure here must not make the store forget
        // it, so the conflicts then go without the server's side.
        try {
            std::get<ServerRows<Leaf>>(planned.conflictRows) =
                serverRowsWhere<Leaf>(db, "id = ANY($1::bigint[])", idArray(unmatched));
        } catch (const DatabaseError& e) {
            qCWarning(databaseLog).noquote() << "conflicting rows not read -" << e.what();
        }
    });
    planned.milliseconds = clock.elapsed();
}

DatabaseSaveReport DatabaseStore::finishSave(Objects& store, DatabaseSavePlan& planned) {
    DatabaseSaveReport report;
    const auto waitingConflict = [&](int k, std::size_t p) {
        const LineConflict* line = store.conflictAt(k, p);
        SaveConflict conflict;
        conflict.category = k;
        conflict.position = p;
        conflict.removal = store.isRemoved(k, p);
        conflict.goneOnServer = line->removedThere;
        conflict.changedBy = line->changedBy;
        conflict.changedAt = line->changedAt;
        conflict.theirs = line->theirs;
        conflict.serverVersion = conflictVersions_[std::size_t(k)][p];
        conflict.waiting = true;
        report.conflicts.push_back(conflict);
    };
    if (writesNothing(planned)) {
        for (int k = 0; k < CategoryCount; ++k)
            for (std::size_t p : planned.plans[std::size_t(k)].waiting)
                waitingConflict(k, p);
        return report;
    }
    const std::vector<PgResult>& results = planned.results;
    // Committed: the store follows what the server took.
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = categoryIndex<Leaf>;
        CategoryPlan& plan = planned.plans[k];
        RecordKeys& keys = keys_[k];
        if (plan.insertAt >= 0)
            settleInserts(store, k, plan, results, report);
        store.markSaved(k, plan.pendingCount);
        const ServerRows<Leaf>& serverRows = std::get<ServerRows<Leaf>>(planned.conflictRows);
        const auto settle = [&](int at, const std::vector<std::size_t>& positions, bool removal,
                                std::size_t& count) {
            if (at < 0)
                return;
            const auto done = returnedRows(results[std::size_t(at)]);
            for (std::size_t p : positions) {
                const auto it = std::lower_bound(
                    done.begin(), done.end(), std::pair<std::int64_t, std::int32_t>{keys.id(p), 0});
                const bool restore =
                    std::binary_search(plan.restores.begin(), plan.restores.end(), p);
                if (it != done.end() && it->first == keys.id(p)) {
                    keys.set(p, it->first, it->second);
                    store.setChanged(k, p, false);
                    markTombstone(store, k, p, removal);
                    ++count;
                    continue;
                }
                SaveConflict conflict;
                conflict.category = k;
                conflict.position = p;
                conflict.removal = removal;
                conflict.goneOnServer = true;
                const auto row =
                    std::find_if(serverRows.begin(), serverRows.end(),
                                 [&](const ServerRow<Leaf>& r) { return r.id == keys.id(p); });
                if (row != serverRows.end()) {
                    conflict.goneOnServer = row->deleted;
                    conflict.changedBy = row->changedBy;
                    conflict.changedAt = row->changedAt;
                    conflict.serverVersion = row->version;
                    conflict.theirs = formatLine(row->record);
                }
                if (restore) {
                    // Not brought back: pending again, as before the save.
                    store.withQueue(k, [p](auto& q) { q.repend(p); });
                }
                report.conflicts.push_back(conflict);
                noteConflict(store, conflict);
            }
        };
        settle(plan.updateAt, plan.updates, false, report.corrected[k]);
        settle(plan.removeAt, plan.removals, true, report.removed[k]);
        for (std::size_t p : plan.waiting)
            waitingConflict(k, p);
    });
    store.countSave();
    store.announceChanges();
    std::size_t alreadySaved = 0;
    for (std::size_t n : report.alreadySaved)
        alreadySaved += n;
    qCInfo(databaseLog).noquote() << "save" << loggedServer(conninfo_) << "-" << planned.records
                                  << "records written," << alreadySaved
                                  << "found written by an earlier save," << report.conflicts.size()
                                  << "conflicts," << planned.milliseconds << "ms";
    return report;
}

DatabaseSaveReport DatabaseStore::save(Objects& store) {
    const std::shared_ptr<DatabaseSavePlan> plan = planSave(store);
    runSave(*plan);
    return finishSave(store, *plan);
}

void DatabaseStore::settleInserts(Objects& store, int category, const CategoryPlan& plan,
                                  const std::vector<PgResult>& results,
                                  DatabaseSaveReport& report) {
    RecordKeys& keys = keys_[std::size_t(category)];
    std::vector<std::int64_t> made;
    const PgResult& inserted = results[std::size_t(plan.insertAt)];
    made.reserve(std::size_t(inserted.rows()));
    for (int r = 0; r < inserted.rows(); ++r)
        made.push_back(inserted.integer(r, 0));
    std::sort(made.begin(), made.end());
    // Each record's row, by the record's place among the inserts.
    std::vector<std::pair<std::int64_t, std::int32_t>> rows(plan.inserts.size());
    if (plan.rowsOfKeysAt < 0) {
        // All made now: the identity numbers the rows in the order the
        // statement inserted them, which is the records' order.
        rows = returnedRows(inserted);
        rows.resize(plan.inserts.size());
    } else {
        const PgResult& found = results[std::size_t(plan.rowsOfKeysAt)];
        for (int r = 0; r < found.rows(); ++r) {
            const auto n = std::size_t(found.integer(r, 0) - 1);
            if (n < rows.size())
                rows[n] = {found.integer(r, 1), std::int32_t(found.integer(r, 2))};
        }
    }
    // The rows become known in blocks of consecutive places whose ids
    // ascend (RecordKeys); those found may come in any order.
    std::size_t blockStart = 0, blockSize = 0;
    const auto endBlock = [&] {
        if (blockSize > 0)
            addKnownRows(store, category, plan.inserts[blockStart], blockSize);
        blockSize = 0;
    };
    std::vector<std::int64_t> takenNow;
    std::vector<std::size_t> copies;
    for (std::size_t n = 0; n < plan.inserts.size(); ++n) {
        const std::size_t p = plan.inserts[n];
        const auto [id, version] = rows[n];
        if (id == 0) {
            // Gone already: deleted outright between the statements.
            qCWarning(databaseLog).noquote() << "saved record's row not found -" << p;
            endBlock();
            continue;
        }
        const bool isNew = std::binary_search(made.begin(), made.end(), id);
        if (!isNew && (keys.find(id) >= 0 ||
                       std::find(takenNow.begin(), takenNow.end(), id) != takenNow.end())) {
            // The store shows the row already (read by a load after the save
            // that wrote it): this pending copy of it goes.
            copies.push_back(p);
            ++report.alreadySaved[std::size_t(category)];
            endBlock();
            continue;
        }
        keys.set(p, id, version);
        takenNow.push_back(id);
        ++(isNew ? report.inserted : report.alreadySaved)[std::size_t(category)];
        if (blockSize > 0 && (p != plan.inserts[n - 1] + 1 || id <= keys.id(plan.inserts[n - 1])))
            endBlock();
        if (blockSize == 0)
            blockStart = n;
        ++blockSize;
    }
    endBlock();
    if (!copies.empty())
        store.removeRecords(category, copies);
}

void DatabaseStore::markTombstone(Objects& store, int category, std::size_t position,
                                  bool tombstone) {
    // As a file's source lists the records whose lines a save dropped, so
    // that restoring one writes it again; here the row is a tombstone.
    LineSource* source = store.sources(category).find(position);
    if (!source)
        return;
    const std::size_t index = position - source->firstPosition;
    const auto at = std::lower_bound(source->gone.begin(), source->gone.end(), index);
    const auto blanks = source->goneBlanks.begin() + (at - source->gone.begin());
    const bool listed = at != source->gone.end() && *at == index;
    if (tombstone && !listed) {
        source->goneBlanks.insert(blanks, 0);
        source->gone.insert(at, index);
    } else if (!tombstone && listed) {
        if (blanks < source->goneBlanks.end())
            source->goneBlanks.erase(blanks);
        source->gone.erase(at);
    }
}

void DatabaseStore::appendKeys(int category, std::size_t first, std::vector<std::int64_t>&& ids,
                               std::vector<std::int32_t>&& versions) {
    RecordKeys& keys = keys_[std::size_t(category)];
    if (keys.size() <= first) {
        keys.resize(first); // records pending before these rows have no keys
        keys.append(std::move(ids), std::move(versions));
        return;
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
        keys.set(first + i, ids[i], versions[i]);
}

void DatabaseStore::addKnownRows(Objects& store, int category, std::size_t first,
                                 std::size_t count) {
    keys_[std::size_t(category)].addBlock(first, count);
    // The store marks corrections only on records it knows a place of;
    // a row's place is its id, kept in the keys.
    LineSource source;
    source.firstPosition = first;
    source.count = count;
    store.sources(category).add(source);
}

namespace {

// A slice of a table's rows as the load read them, each array reserved
// once for as many rows as the slice can hold: what the store keeps of
// them (the records, and the ids and versions as the keys) is these arrays
// themselves, never outgrown and copied, so that the load frees nothing
// the allocator would go on holding. The reserve's pages that no row
// reaches are never touched and so never resident.
template <class Leaf> struct LoadedSlice {
    std::vector<Leaf> records;
    std::vector<std::int64_t> ids;
    std::vector<std::int32_t> versions;
};

template <class Leaf>
void readSlice(PgConnection& db, const std::string& where, std::size_t mostRows,
               LoadedSlice<Leaf>& slice) {
    slice.records.reserve(mostRows);
    slice.ids.reserve(mostRows);
    slice.versions.reserve(mostRows);
    db.copyOut(
        "COPY (SELECT id, version, " + schema::fieldColumns<Leaf>() + " FROM " +
            schema::tableName<Leaf>() + " WHERE NOT deleted" + where + " ORDER BY id) TO STDOUT",
        [&](std::string_view row) {
            slice.ids.push_back(copytext::integerOf(copytext::nextField(row)));
            slice.versions.push_back(std::int32_t(copytext::integerOf(copytext::nextField(row))));
            Leaf& record = slice.records.emplace_back();
            copytext::readFields(row, record);
        });
}

// From this many rows in a table on, the load reads it over several
// connections at once.
constexpr long long rowsForParallelLoad = 200000;
constexpr int parallelConnections = 4;

// Every row of a table, removed ones included, for refresh.
template <class Leaf> ServerRows<Leaf> readAllRows(PgConnection& db) {
    ServerRows<Leaf> rows;
    db.copyOut("COPY (SELECT id, version, deleted, changed_by, to_char(changed_at, 'HH24:MI'), " +
                   schema::fieldColumns<Leaf>() + " FROM " + schema::tableName<Leaf>() +
                   " ORDER BY id) TO STDOUT",
               [&](std::string_view row) {
                   ServerRow<Leaf>& server = rows.emplace_back();
                   server.id = copytext::integerOf(copytext::nextField(row));
                   server.version = std::int32_t(copytext::integerOf(copytext::nextField(row)));
                   server.deleted = copytext::nextField(row) == "t";
                   const std::string by = copytext::unescaped(copytext::nextField(row));
                   server.changedBy = QString::fromUtf8(by.data(), qsizetype(by.size()));
                   const std::string_view at = copytext::nextField(row);
                   server.changedAt = QString::fromUtf8(at.data(), qsizetype(at.size()));
                   copytext::readFields(row, server.record);
               });
    return rows;
}

template <class Leaf> struct TableRows {
    std::vector<LoadedSlice<Leaf>> slices; // a load
    ServerRows<Leaf> rows;                 // a refresh
};

// The share of a load done once `tables` of the six are read.
void reportTables(const WorkControl* control, ProgressMeter* meter, int tables) {
    if (!control)
        return;
    if (!meter->report(double(tables) / CategoryCount, tables == CategoryCount))
        throw WorkCancelled();
    meter->throwIfCancelled();
}

} // namespace

struct TablesRead {
    bool refresh = false;
    PerCategory<TableRows> tables;
    // The oldest transaction running as the snapshot of the read was taken.
    long long catchUpFrom = 0;
    std::size_t records = 0;
    qint64 milliseconds = 0;
};

std::shared_ptr<TablesRead> DatabaseStore::readTables(bool refresh,
                                                      const DatabaseLoadOptions& options,
                                                      const WorkControl* control) {
    QElapsedTimer clock;
    clock.start();
    auto read = std::make_shared<TablesRead>();
    read->refresh = refresh;
    const WorkControl none;
    ProgressMeter meter(control ? *control : none);
    int tablesRead = 0;
    PgConnection& db = connection();
    PgTransaction snapshot(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    schema::requireSchema(db);
    const PgResult exported =
        db.query("SELECT pg_export_snapshot(), pg_snapshot_xmin(pg_current_snapshot())");
    const std::string snapshotName(exported.value(0, 0));
    read->catchUpFrom = exported.integer(0, 1);
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        reportTables(control, &meter, tablesRead++);
        TableRows<Leaf>& table = std::get<TableRows<Leaf>>(read->tables);
        const std::string name = schema::tableName<Leaf>();
        const PgResult range = db.query("SELECT coalesce(min(id), 0), coalesce(max(id), 0), "
                                        "(SELECT reltuples::bigint FROM pg_class WHERE oid = '" +
                                        name + "'::regclass) FROM " + name);
        const long long low = range.integer(0, 0), high = range.integer(0, 1);
        const long long estimate = range.integer(0, 2);
        if (refresh) {
            table.rows = readAllRows<Leaf>(db);
            read->records += table.rows.size();
            return;
        }
        int connections = options.connections > 0                 ? options.connections
                          : high - low + 1 >= rowsForParallelLoad ? parallelConnections
                                                                  : 1;
        if (high == 0)
            connections = 1;
        std::vector<LoadedSlice<Leaf>>& slices = table.slices;
        slices.resize(static_cast<std::size_t>(connections));
        // The rows a range of ids can hold: no more than its ids, nor, where
        // the server has counted the table (ANALYZE), far more than its rows,
        // so that ids left sparse by rows deleted outright reserve no
        // gigabytes; a count gone stale only costs a slice some regrowth.
        const auto mostRows = [&](long long from, long long to) {
            long long most = std::max(0LL, std::min(to, high + 1) - from);
            if (estimate > 0)
                most = std::min(most, std::max(2 * estimate, 1LL << 16));
            return std::size_t(most);
        };
        if (connections == 1) {
            readSlice(db, "", high == 0 ? 0 : mostRows(low, high + 1), slices[0]);
        } else {
            // Each connection reads a range of ids in the same snapshot.
            const long long step = (high - low) / connections + 1;
            std::vector<std::exception_ptr> failures(static_cast<std::size_t>(connections));
            std::vector<std::thread> workers;
            workers.reserve(std::size_t(connections));
            for (int n = 0; n < connections; ++n) {
                workers.emplace_back([&, n] {
                    try {
                        PgConnection worker(conninfo_, password_);
                        PgTransaction same(worker,
                                           "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
                        worker.query("SET TRANSACTION SNAPSHOT '" + snapshotName + "'");
                        const long long from = low + n * step;
                        readSlice(worker,
                                  " AND id >= " + std::to_string(from) + " AND id < " +
                                      std::to_string(from + step),
                                  mostRows(from, from + step), slices[std::size_t(n)]);
                        same.commit();
                    } catch (...) {
                        failures[std::size_t(n)] = std::current_exception();
                    }
                });
            }
            for (std::thread& worker : workers)
                worker.join();
            for (const std::exception_ptr& failure : failures)
                if (failure)
                    std::rethrow_exception(failure);
        }
        for (const LoadedSlice<Leaf>& slice : slices)
            read->records += slice.records.size();
    });
    reportTables(control, &meter, tablesRead);
    snapshot.commit();
    read->milliseconds = clock.elapsed();
    return read;
}

std::shared_ptr<TablesRead> DatabaseStore::readChanges(long long from) {
    auto read = std::make_shared<TablesRead>();
    read->refresh = true;
    // All six tables in one round trip, from one snapshot, whose oldest
    // running transaction is where the next catch-up starts.
    std::vector<PgConnection::Statement> statements{
        {"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}},
        {"SELECT pg_snapshot_xmin(pg_current_snapshot())", {}}};
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        statements.push_back(
            {serverRowsSql<Leaf>("changed_xid >= $1::xid8"), {std::to_string(from)}});
    });
    statements.push_back({"COMMIT", {}});
    PgConnection& db = connection();
    std::vector<PgResult> results;
    try {
        results = db.pipeline(statements);
    } catch (const DatabaseError&) {
        rollBackAfterFailure(db);
        throw;
    }
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        TableRows<Leaf>& table = std::get<TableRows<Leaf>>(read->tables);
        table.rows = serverRowsOf<Leaf>(results[std::size_t(categoryIndex<Leaf>) + 2]);
        read->records += table.rows.size();
    });
    read->catchUpFrom = results[1].integer(0, 0);
    return read;
}

ServerRowsApplied DatabaseStore::applyTables(Objects& store, TablesRead& read) {
    ServerRowsApplied applied;
    // A load read while the store held none of the database's records is
    // appended; a second one brings the store to the server's state.
    if (read.refresh || loaded_) {
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            TableRows<Leaf>& table = std::get<TableRows<Leaf>>(read.tables);
            if (!read.refresh) {
                std::size_t rows = 0;
                for (const LoadedSlice<Leaf>& slice : table.slices)
                    rows += slice.records.size();
                table.rows.reserve(rows);
                for (LoadedSlice<Leaf>& slice : table.slices)
                    for (std::size_t i = 0; i < slice.records.size(); ++i) {
                        ServerRow<Leaf>& row = table.rows.emplace_back();
                        row.id = slice.ids[i];
                        row.version = slice.versions[i];
                        row.record = std::move(slice.records[i]);
                    }
                table.slices.clear();
            }
            for (SaveConflict& c : applyServerRows(store, table.rows, &applied))
                applied.conflicts.push_back(std::move(c));
        });
    } else {
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            constexpr int k = categoryIndex<Leaf>;
            TableRows<Leaf>& table = std::get<TableRows<Leaf>>(read.tables);
            RecordQueue<Leaf>& queue = store.queue<Leaf>();
            std::vector<std::vector<Leaf>> runs;
            std::size_t first = queue.size();
            for (LoadedSlice<Leaf>& slice : table.slices) {
                if (slice.records.empty())
                    continue;
                appendKeys(k, first, std::move(slice.ids), std::move(slice.versions));
                addKnownRows(store, k, first, slice.records.size());
                first += slice.records.size();
                applied.added[k] += slice.records.size();
                runs.push_back(std::move(slice.records));
            }
            store.appendLoadedRuns(runs);
        });
        qCInfo(databaseLog).noquote() << "load" << loggedServer(conninfo_) << "-" << read.records
                                      << "records," << read.milliseconds << "ms";
    }
    loaded_ = true;
    catchUpFrom_ = std::max(catchUpFrom_, read.catchUpFrom);
    return applied;
}

void DatabaseStore::load(Objects& store, const DatabaseLoadOptions& options) {
    const std::shared_ptr<TablesRead> read = readTables(loaded_, options);
    applyTables(store, *read);
}

template <class Leaf>
std::vector<SaveConflict> DatabaseStore::applyServerRows(Objects& store,
                                                         std::vector<ServerRow<Leaf>>& rows,
                                                         ServerRowsApplied* applied) {
    constexpr int k = categoryIndex<Leaf>;
    RecordKeys& keys = keys_[k];
    std::vector<SaveConflict> conflicts;
    std::vector<Leaf> added;
    std::vector<std::int64_t> addedIds;
    std::vector<std::int32_t> addedVersions;
    for (ServerRow<Leaf>& row : rows) {
        const long long found = keys.find(row.id);
        if (found < 0) {
            if (!row.deleted) {
                added.push_back(std::move(row.record));
                addedIds.push_back(row.id);
                addedVersions.push_back(row.version);
            }
            continue;
        }
        const auto p = std::size_t(found);
        if (row.version <= keys.version(p))
            continue; // this store's own change, or one it has seen
        if (store.isChanged(k, p) || (store.isAdded(k, p) && !store.isRemoved(k, p))) {
            // Changed here too: the operator decides; the save refuses it
            // meanwhile, since the version it knows is the old one.
            SaveConflict conflict;
            conflict.category = k;
            conflict.position = p;
            conflict.removal = store.isRemoved(k, p);
            conflict.goneOnServer = row.deleted;
            conflict.changedBy = row.changedBy;
            conflict.changedAt = row.changedAt;
            conflict.serverVersion = row.version;
            conflict.theirs = formatLine(row.record);
            noteConflict(store, conflict);
            conflicts.push_back(conflict);
            continue;
        }
        if (row.deleted) {
            store.removeRecords(k, {p});
            if (applied)
                ++applied->removed[k];
        } else {
            store.replaceRecord(p, row.record);
            if (store.isRemoved(k, p))
                store.restoreRecords(k, {p});
            if (applied)
                ++applied->changed[k];
        }
        store.setChanged(k, p, false);
        store.clearOriginalLine(k, p);
        markTombstone(store, k, p, row.deleted);
        keys.set(p, row.id, row.version);
        // The server's state now: any earlier conflict of the record is over.
        store.clearConflict(k, p);
        conflictVersions_[k].erase(p);
    }
    if (!added.empty()) {
        const std::size_t first = store.queue<Leaf>().size();
        // Kept as long as the records: without the slack of their growth.
        addedIds.shrink_to_fit();
        addedVersions.shrink_to_fit();
        appendKeys(k, first, std::move(addedIds), std::move(addedVersions));
        addKnownRows(store, k, first, added.size());
        if (applied)
            applied->added[k] += added.size();
        std::vector<std::vector<Leaf>> runs;
        runs.push_back(std::move(added));
        store.appendLoadedRuns(runs);
    }
    store.announceChanges();
    return conflicts;
}

std::vector<SaveConflict> DatabaseStore::refresh(Objects& store) {
    const std::shared_ptr<TablesRead> read = readTables(true);
    return applyTables(store, *read).conflicts;
}

// The six leaves' instances, for the listener.
template std::vector<SaveConflict>
DatabaseStore::applyServerRows(Objects&, std::vector<ServerRow<Delivery>>&, ServerRowsApplied*);
template std::vector<SaveConflict>
DatabaseStore::applyServerRows(Objects&, std::vector<ServerRow<NotDelivery>>&, ServerRowsApplied*);
template std::vector<SaveConflict>
DatabaseStore::applyServerRows(Objects&, std::vector<ServerRow<Discount>>&, ServerRowsApplied*);
template std::vector<SaveConflict>
DatabaseStore::applyServerRows(Objects&, std::vector<ServerRow<Gift>>&, ServerRowsApplied*);
template std::vector<SaveConflict>
DatabaseStore::applyServerRows(Objects&, std::vector<ServerRow<Util>>&, ServerRowsApplied*);
template std::vector<SaveConflict>
DatabaseStore::applyServerRows(Objects&, std::vector<ServerRow<Repair>>&, ServerRowsApplied*);
