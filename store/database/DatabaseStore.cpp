#include "DatabaseStore.h"

#include "ConnectionString.h"
#include "CopyText.h"
#include "DatabaseLog.h"
#include "SchemaSql.h"

#include <QElapsedTimer>
#include <algorithm>
#include <exception>
#include <thread>

QString SaveConflict::describe() const {
    const QString who =
        changedBy.isEmpty() ? QString() : QStringLiteral(" (%1, %2)").arg(changedBy, changedAt);
    return goneOnServer ? QStringLiteral("Запись удалена на другом рабочем месте%1").arg(who)
                        : QStringLiteral("Запись изменена на другом рабочем месте%1").arg(who);
}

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
        // program's feet without its administrator stopping it.
        schema::requireSchema(*connection_);
    }
    return *connection_;
}

QString DatabaseStore::describe() { return connection().describe(); }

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

// What one category's save sends and where its answers go.
struct CategoryPlan {
    std::vector<std::size_t> inserts, updates, removals;
    std::size_t pendingCount = 0;
    int insertAt = -1, updateAt = -1, removeAt = -1; // statement numbers
};

} // namespace

DatabaseSaveReport DatabaseStore::save(Objects& store) {
    QElapsedTimer clock;
    clock.start();
    std::vector<PgConnection::Statement> statements{{"BEGIN", {}}};
    std::array<CategoryPlan, CategoryCount> plans;
    std::size_t records = 0;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = categoryIndex<Leaf>;
        CategoryPlan& plan = plans[k];
        const RecordQueue<Leaf>& queue = store.queue<Leaf>();
        const RecordKeys& keys = keys_[k];
        plan.pendingCount = queue.pending().size();
        for (std::size_t p : queue.pending())
            if (!store.isRemoved(k, p))
                plan.inserts.push_back(p);
        for (std::size_t p : store.changedPositions(k)) {
            if (keys.id(p) == 0)
                continue; // no row: an added record, which the inserts carry
            (store.isRemoved(k, p) ? plan.removals : plan.updates).push_back(p);
        }
        const std::string table = schema::tableName<Leaf>();
        const std::string columns = schema::fieldColumns<Leaf>();
        if (!plan.inserts.empty()) {
            plan.insertAt = int(statements.size());
            statements.push_back({"INSERT INTO " + table + " (" + columns + ") SELECT " + columns +
                                      " FROM unnest(" + fieldParameters<Leaf>(1) +
                                      ") WITH ORDINALITY AS u(" + columns +
                                      ", k_order) ORDER BY k_order RETURNING id, version",
                                  fieldArrays(queue, plan.inserts)});
        }
        const auto keyArrays = [&](const std::vector<std::size_t>& positions) {
            std::vector<long long> ids, versions;
            for (std::size_t p : positions) {
                ids.push_back(keys.id(p));
                versions.push_back(keys.version(p));
            }
            return std::vector<std::string>{integerArray(ids), integerArray(versions)};
        };
        if (!plan.updates.empty()) {
            plan.updateAt = int(statements.size());
            std::vector<std::string> values = keyArrays(plan.updates);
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
                                  keyArrays(plan.removals)});
        }
        records += plan.inserts.size() + plan.updates.size() + plan.removals.size();
    });
    DatabaseSaveReport report;
    if (statements.size() == 1)
        return report;
    statements.push_back({"COMMIT", {}});

    PgConnection& db = connection();
    std::vector<PgResult> results;
    if (records <= pipelinedRecords) {
        results = db.pipeline(statements);
    } else {
        PgTransaction transaction(db);
        results.emplace_back();
        for (std::size_t i = 1; i + 1 < statements.size(); ++i)
            results.push_back(db.query(statements[i].sql, statements[i].values));
        transaction.commit();
        results.emplace_back();
    }

    // Committed: the store follows what the server took.
    std::array<std::vector<std::int64_t>, CategoryCount> conflictIds;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = categoryIndex<Leaf>;
        CategoryPlan& plan = plans[k];
        RecordKeys& keys = keys_[k];
        if (plan.insertAt >= 0) {
            const PgResult& rows = results[std::size_t(plan.insertAt)];
            std::vector<std::pair<std::int64_t, std::int32_t>> made;
            made.reserve(std::size_t(rows.rows()));
            for (int r = 0; r < rows.rows(); ++r)
                made.emplace_back(rows.integer(r, 0), std::int32_t(rows.integer(r, 1)));
            // The identity numbers the rows in the order the statement
            // inserted them, which is the records' order.
            std::sort(made.begin(), made.end());
            std::size_t blockStart = 0;
            for (std::size_t n = 0; n < plan.inserts.size() && n < made.size(); ++n) {
                keys.set(plan.inserts[n], made[n].first, made[n].second);
                if (n > 0 && plan.inserts[n] != plan.inserts[n - 1] + 1) {
                    addKnownRows(store, k, plan.inserts[blockStart], n - blockStart);
                    blockStart = n;
                }
            }
            if (!plan.inserts.empty())
                addKnownRows(store, k, plan.inserts[blockStart], plan.inserts.size() - blockStart);
            report.inserted[k] = made.size();
        }
        store.markSaved(k, plan.pendingCount);
        const auto settle = [&](int at, const std::vector<std::size_t>& positions, bool removal,
                                std::size_t& count) {
            if (at < 0)
                return;
            const PgResult& rows = results[std::size_t(at)];
            std::vector<std::pair<std::int64_t, std::int32_t>> done;
            done.reserve(std::size_t(rows.rows()));
            for (int r = 0; r < rows.rows(); ++r)
                done.emplace_back(rows.integer(r, 0), std::int32_t(rows.integer(r, 1)));
            std::sort(done.begin(), done.end());
            for (std::size_t p : positions) {
                const auto it = std::lower_bound(
                    done.begin(), done.end(), std::pair<std::int64_t, std::int32_t>{keys.id(p), 0});
                if (it != done.end() && it->first == keys.id(p)) {
                    keys.set(p, it->first, it->second);
                    store.setChanged(k, p, false);
                    markTombstone(store, k, p, removal);
                    ++count;
                } else {
                    SaveConflict conflict;
                    conflict.category = k;
                    conflict.position = p;
                    conflict.removal = removal;
                    report.conflicts.push_back(conflict);
                    conflictIds[k].push_back(keys.id(p));
                }
            }
        };
        settle(plan.updateAt, plan.updates, false, report.corrected[k]);
        settle(plan.removeAt, plan.removals, true, report.removed[k]);
    });
    store.countSave();
    store.announceChanges();

    // What the server holds for the conflicts, for the operator to compare:
    // one query per category that has any, whatever their number.
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = categoryIndex<Leaf>;
        if (conflictIds[k].empty())
            return;
        const PgResult rows = db.query(
            "SELECT id, deleted, changed_by, to_char(changed_at, 'HH24:MI') FROM " +
                schema::tableName<Leaf>() + " WHERE id = ANY($1::bigint[])",
            {integerArray(std::vector<long long>(conflictIds[k].begin(), conflictIds[k].end()))});
        std::vector<std::pair<std::int64_t, int>> found; // id, row of the result
        found.reserve(std::size_t(rows.rows()));
        for (int r = 0; r < rows.rows(); ++r)
            found.emplace_back(rows.integer(r, 0), r);
        std::sort(found.begin(), found.end());
        const auto text = [&rows](int r, int c) {
            return QString::fromUtf8(rows.value(r, c).data(), qsizetype(rows.value(r, c).size()));
        };
        for (SaveConflict& conflict : report.conflicts) {
            if (conflict.category != k)
                continue;
            const std::int64_t id = keys_[k].id(conflict.position);
            const auto at =
                std::lower_bound(found.begin(), found.end(), std::pair<std::int64_t, int>{id, -1});
            if (at == found.end() || at->first != id) {
                conflict.goneOnServer = true; // deleted outright
                continue;
            }
            conflict.goneOnServer = rows.value(at->second, 1) == "t";
            conflict.changedBy = text(at->second, 2);
            conflict.changedAt = text(at->second, 3);
        }
    });
    qCInfo(databaseLog).noquote() << "save" << loggedServer(conninfo_) << "-" << records
                                  << "records written," << report.conflicts.size() << "conflicts,"
                                  << clock.elapsed() << "ms";
    return report;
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

template <class Leaf> struct LoadedSlice {
    std::vector<Leaf> records;
    std::vector<std::int64_t> ids;
    std::vector<std::int32_t> versions;
};

template <class Leaf>
void readSlice(PgConnection& db, const std::string& where, LoadedSlice<Leaf>& slice) {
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

} // namespace

void DatabaseStore::load(Objects& store, const DatabaseLoadOptions& options) {
    if (loaded_) {
        refresh(store);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    std::size_t records = 0;
    PgConnection& db = connection();
    PgTransaction snapshot(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    schema::requireSchema(db);
    const PgResult exported = db.query("SELECT pg_export_snapshot()");
    const std::string snapshotName(exported.value(0, 0));
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = categoryIndex<Leaf>;
        const PgResult range = db.query("SELECT coalesce(min(id), 0), coalesce(max(id), 0) FROM " +
                                        schema::tableName<Leaf>());
        const long long low = range.integer(0, 0), high = range.integer(0, 1);
        int connections = options.connections > 0                 ? options.connections
                          : high - low + 1 >= rowsForParallelLoad ? parallelConnections
                                                                  : 1;
        if (high == 0)
            connections = 1;
        std::vector<LoadedSlice<Leaf>> slices(static_cast<std::size_t>(connections));
        if (connections == 1) {
            readSlice(db, "", slices[0]);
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
                                  slices[std::size_t(n)]);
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
        RecordQueue<Leaf>& queue = store.queue<Leaf>();
        std::vector<std::vector<Leaf>> runs;
        std::size_t first = queue.size();
        for (LoadedSlice<Leaf>& slice : slices) {
            if (slice.records.empty())
                continue;
            for (std::size_t i = 0; i < slice.ids.size(); ++i)
                keys_[k].set(first + i, slice.ids[i], slice.versions[i]);
            addKnownRows(store, k, first, slice.records.size());
            first += slice.records.size();
            records += slice.records.size();
            runs.push_back(std::move(slice.records));
        }
        store.appendLoadedRuns(runs);
    });
    snapshot.commit();
    loaded_ = true;
    qCInfo(databaseLog).noquote() << "load" << loggedServer(conninfo_) << "-" << records
                                  << "records," << clock.elapsed() << "ms";
}

template <class Leaf>
std::vector<SaveConflict> DatabaseStore::applyServerRows(Objects& store,
                                                         std::vector<ServerRow<Leaf>>& rows) {
    constexpr int k = categoryIndex<Leaf>;
    RecordKeys& keys = keys_[k];
    std::vector<SaveConflict> conflicts;
    std::vector<Leaf> added;
    std::vector<std::pair<std::int64_t, std::int32_t>> addedKeys;
    for (ServerRow<Leaf>& row : rows) {
        const long long found = keys.find(row.id);
        if (found < 0) {
            if (!row.deleted) {
                added.push_back(std::move(row.record));
                addedKeys.emplace_back(row.id, row.version);
            }
            continue;
        }
        const auto p = std::size_t(found);
        if (row.version <= keys.version(p))
            continue; // this store's own change, or one it has seen
        if (store.isChanged(k, p)) {
            // Changed here too: the operator decides; the save refuses it
            // meanwhile, since the version it knows is the old one.
            SaveConflict conflict;
            conflict.category = k;
            conflict.position = p;
            conflict.removal = store.isRemoved(k, p);
            conflict.goneOnServer = row.deleted;
            conflict.changedBy = row.changedBy;
            conflict.changedAt = row.changedAt;
            conflicts.push_back(conflict);
            continue;
        }
        if (row.deleted) {
            store.removeRecords(k, {p});
        } else {
            store.replaceRecord(p, row.record);
            if (store.isRemoved(k, p))
                store.restoreRecords(k, {p});
        }
        store.setChanged(k, p, false);
        markTombstone(store, k, p, row.deleted);
        keys.set(p, row.id, row.version);
    }
    if (!added.empty()) {
        const std::size_t first = store.queue<Leaf>().size();
        for (std::size_t i = 0; i < addedKeys.size(); ++i)
            keys.set(first + i, addedKeys[i].first, addedKeys[i].second);
        addKnownRows(store, k, first, added.size());
        std::vector<std::vector<Leaf>> runs;
        runs.push_back(std::move(added));
        store.appendLoadedRuns(runs);
    }
    store.announceChanges();
    return conflicts;
}

// Every row of every table, removed ones included, for refresh.
template <class Leaf> std::vector<ServerRow<Leaf>> readAllRows(PgConnection& db) {
    std::vector<ServerRow<Leaf>> rows;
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

std::vector<SaveConflict> DatabaseStore::refresh(Objects& store) {
    PgConnection& db = connection();
    PgTransaction snapshot(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    schema::requireSchema(db);
    std::vector<SaveConflict> conflicts;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        std::vector<ServerRow<Leaf>> rows = readAllRows<Leaf>(db);
        for (SaveConflict& c : applyServerRows(store, rows))
            conflicts.push_back(c);
    });
    snapshot.commit();
    loaded_ = true;
    return conflicts;
}

// The six leaves' instances, for the listener.
template std::vector<SaveConflict>
DatabaseStore::applyServerRows(Objects&, std::vector<ServerRow<Delivery>>&);
template std::vector<SaveConflict>
DatabaseStore::applyServerRows(Objects&, std::vector<ServerRow<NotDelivery>>&);
template std::vector<SaveConflict>
DatabaseStore::applyServerRows(Objects&, std::vector<ServerRow<Discount>>&);
template std::vector<SaveConflict> DatabaseStore::applyServerRows(Objects&,
                                                                  std::vector<ServerRow<Gift>>&);
template std::vector<SaveConflict> DatabaseStore::applyServerRows(Objects&,
                                                                  std::vector<ServerRow<Util>>&);
template std::vector<SaveConflict> DatabaseStore::applyServerRows(Objects&,
                                                                  std::vector<ServerRow<Repair>>&);
