// The store's load and save on a database: each record's row and version
// kept beside it, corrections and removals written only over the version
// they were made on, and nothing lost when two workstations meet, when a
// role may not delete or when the connection dies in the middle.

#include "DatabaseStore.h"
#include "DatabaseFixture.h"
#include "TextBridge.h"
#include "WorkControl.h"

#include <algorithm>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

Delivery delivery(int cost, const std::string& name) {
    return Delivery(cost, 1, "Белый", name, "x' OR '1'='1", 2, 3, 4, 5);
}

class DatabaseStoreTest : public DatabaseTest {
protected:
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage("UTF-8"); }

    std::unique_ptr<DatabaseStore> newStore(const std::string& user = "postgres") {
        return std::make_unique<DatabaseStore>(
            PostgresCluster::instance().conninfo(database_, user));
    }
    // Rows straight into the table, as another program would add them.
    void insertRows(int count) {
        connection().query("INSERT INTO delivery (cost, name) SELECT n, 'Товар ' || n FROM "
                           "generate_series(1, $1::integer) AS n",
                           {std::to_string(count)});
    }
    std::string serverValue(const std::string& sql) {
        const PgResult result = connection().query(sql);
        return result.rows() > 0 ? std::string(result.value(0, 0)) : "<none>";
    }
};

TEST_F(DatabaseStoreTest, ALoadKeepsEachRowsIdAndVersionAndASecondLoadDoesNotDoubleIt) {
    insertRows(5);
    connection().run("UPDATE delivery SET cost = 30 WHERE cost = 3");
    connection().run("UPDATE delivery SET deleted = true WHERE cost = 5");
    Objects store;
    auto db = newStore();
    db->load(store);
    ASSERT_EQ(store.size(0), 4u);
    EXPECT_EQ(store.deliv[2].cost, 30);
    EXPECT_EQ(store.deliv[3].name, "Товар 4");
    EXPECT_EQ(db->keys(0).id(0), 1);
    EXPECT_EQ(db->keys(0).version(0), 1);
    EXPECT_EQ(db->keys(0).version(2), 2);
    EXPECT_EQ(db->keys(0).find(4), 3);
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_EQ(RecordKeys::bytesPerRecord, 12u);

    connection().run("UPDATE delivery SET cost = 40 WHERE cost = 4");
    connection().run("UPDATE delivery SET deleted = true WHERE cost = 1");
    connection().run("INSERT INTO delivery (cost) VALUES (6)");
    db->load(store);
    ASSERT_EQ(store.size(0), 5u);
    EXPECT_EQ(store.deliv[3].cost, 40);
    EXPECT_TRUE(store.isRemoved(0, 0));
    EXPECT_EQ(store.deliv[4].cost, 6);
    EXPECT_EQ(store.changeCount(), 0u) << "the server's changes are not this window's to save";
}

// A save reads what others changed since the store last looked. Change
// numbers are taken before the commit, so a transaction that took its
// number first may commit after a later one's change was read: it must
// come with the next read all the same.
TEST_F(DatabaseStoreTest, TheChangesReadBeforeASaveBringOneThatCommittedAfterALaterOne) {
    insertRows(2);
    Objects store;
    auto db = newStore();
    db->load(store);
    PgConnection early(conninfo_);
    early.run("BEGIN");
    early.run("UPDATE delivery SET name = 'Начата раньше' WHERE id = 1");
    connection().run("UPDATE delivery SET name = 'Начата позже' WHERE id = 2");
    db->applyTables(store, *db->readChanges(db->catchUpFrom()));
    ASSERT_EQ(store.deliv[1].name, "Начата позже");
    ASSERT_EQ(store.deliv[0].name, "Товар 1");
    early.run("COMMIT");
    db->applyTables(store, *db->readChanges(db->catchUpFrom()));
    EXPECT_EQ(store.deliv[0].name, "Начата раньше");
    EXPECT_EQ(store.deliv[1].name, "Начата позже");
    EXPECT_EQ(store.changeCount(), 0u);
}

// A save whose end the store never heard (a crash after the commit, a
// connection lost on COMMIT) is repeated by a store that has the same
// records pending under the same keys, as the recovery file brings them
// back: no row is written twice, and the report counts them as saved
// before, not as new.
TEST_F(DatabaseStoreTest, ASaveRepeatedUnderTheSameKeysWritesNoRowTwice) {
    Objects first;
    first.pushPending(delivery(1, "Первый"));
    first.pushPending(delivery(2, "Второй"));
    first.pushPending(Gift(3, 1, "c", "Третий", "m", 1, 2, 3, 4, "g"));
    const QUuid key0 = first.entryKey(0, 0), key1 = first.entryKey(0, 1),
                key3 = first.entryKey(3, 0);
    EXPECT_EQ(newStore()->save(first).inserted[0], 2u);

    Objects again;
    again.pushPending(delivery(2, "Второй"), key1);
    again.pushPending(delivery(9, "Новый"));
    again.pushPending(delivery(1, "Первый"), key0);
    again.pushPending(Gift(3, 1, "c", "Третий", "m", 1, 2, 3, 4, "g"), key3);
    auto db = newStore();
    const DatabaseSaveReport report = db->save(again);
    EXPECT_EQ(report.inserted[0], 1u);
    EXPECT_EQ(report.alreadySaved[0], 2u);
    EXPECT_EQ(report.alreadySaved[3], 1u);
    EXPECT_EQ(serverValue("SELECT count(*) FROM delivery"), "3");
    EXPECT_EQ(serverValue("SELECT count(*) FROM gift"), "1");
    EXPECT_EQ(again.pendingCount(), 0u);
    // Each record is its row now, whatever order the ids came in.
    EXPECT_EQ(db->keys(0).id(0), 2);
    EXPECT_EQ(db->keys(0).id(2), 1);
    EXPECT_EQ(db->keys(0).find(1), 2);
    EXPECT_EQ(db->keys(0).find(2), 0);
    Delivery changed = again.deliv[2];
    changed.cost = 111;
    again.replaceRecord(std::size_t(2), changed);
    EXPECT_EQ(db->save(again).corrected[0], 1u);
    EXPECT_EQ(serverValue("SELECT cost FROM delivery WHERE name = 'Первый'"), "111");
}

TEST_F(DatabaseStoreTest, ALoadOverSeveralConnectionsReadsTheSameRecordsInOrder) {
    insertRows(1000);
    connection().run("UPDATE delivery SET deleted = true WHERE cost % 7 = 0");
    Objects one, four;
    newStore()->load(one, {1});
    newStore()->load(four, {4});
    ASSERT_EQ(one.size(0), 1000u - 142u);
    ASSERT_EQ(four.size(0), one.size(0));
    for (std::size_t p = 0; p < one.size(0); ++p)
        ASSERT_TRUE(sameFields(one.deliv[p], four.deliv[p])) << p;
}

// Each record's key as the store keeps it: equal for two loads of the
// same rows.
void expectSameKeys(const DatabaseStore& a, const DatabaseStore& b, std::size_t count) {
    ASSERT_EQ(a.keys(0).size(), count);
    ASSERT_EQ(b.keys(0).size(), count);
    for (std::size_t p = 0; p < count; ++p) {
        ASSERT_EQ(a.keys(0).id(p), b.keys(0).id(p)) << p;
        ASSERT_EQ(a.keys(0).version(p), b.keys(0).version(p)) << p;
        ASSERT_EQ(a.keys(0).find(a.keys(0).id(p)), static_cast<long long>(p));
    }
}

TEST_F(DatabaseStoreTest, ALoadOfSparseIdsOverSeveralConnectionsKeepsEveryKey) {
    // Rows deleted outright (by an administrator, not as tombstones) leave
    // the ids far apart: the table's count, not its range of ids, bounds
    // what a slice may hold.
    insertRows(3000);
    connection().run("DELETE FROM delivery WHERE id % 3 = 0");
    connection().run("INSERT INTO delivery (id, cost) OVERRIDING SYSTEM VALUE "
                     "VALUES (4000000001, 7), (9000000000001, 8)");
    connection().run("ANALYZE delivery");
    connection().run("UPDATE delivery SET cost = cost + 1 WHERE id % 5 = 0");
    auto oneConnection = newStore(), fourConnections = newStore();
    Objects one, four;
    oneConnection->load(one, {1});
    fourConnections->load(four, {4});
    ASSERT_EQ(one.size(0), 2002u);
    ASSERT_EQ(four.size(0), one.size(0));
    expectSameKeys(*oneConnection, *fourConnections, one.size(0));
    EXPECT_EQ(fourConnections->keys(0).find(9000000000001), 2001);
    EXPECT_EQ(fourConnections->keys(0).id(3), 5);
    EXPECT_EQ(fourConnections->keys(0).version(3), 2) << "id 5 was corrected";
    EXPECT_EQ(four.deliv[2001].cost, 8);
}

TEST_F(DatabaseStoreTest, RecordsTypedBeforeTheFirstLoadKeepNoRowUntilSaved) {
    insertRows(3);
    Objects store;
    store.pushPending(delivery(9, "Набрана до загрузки"));
    auto db = newStore();
    db->load(store, {4});
    ASSERT_EQ(store.size(0), 4u);
    EXPECT_EQ(db->keys(0).id(0), 0) << "no row yet";
    EXPECT_EQ(db->keys(0).id(1), 1);
    EXPECT_EQ(db->keys(0).find(3), 3);
    EXPECT_EQ(store.pendingCount(), 1u);

    const DatabaseSaveReport report = db->save(store);
    EXPECT_EQ(report.inserted[0], 1u);
    EXPECT_EQ(db->keys(0).id(0), 4);
    EXPECT_EQ(db->keys(0).find(4), 0);
    EXPECT_EQ(serverValue("SELECT count(*) FROM delivery"), "4") << "the loaded rows not again";
}

TEST_F(DatabaseStoreTest, ALoadReadBeforeAnotherWasAppliedBringsTheStoreToTheServersState) {
    // Two loads read while the store held nothing of the database: the
    // second one applied brings the store to the server's state, with the
    // keys of the rows it adds as those of the rows it corrects.
    insertRows(4);
    auto db = newStore();
    const std::shared_ptr<TablesRead> first = db->readTables(false, {4});
    connection().run("UPDATE delivery SET cost = 20 WHERE id = 2");
    connection().run("UPDATE delivery SET deleted = true WHERE id = 3");
    insertRows(2);
    const std::shared_ptr<TablesRead> second = db->readTables(false, {4});
    Objects store;
    db->applyTables(store, *first);
    const ServerRowsApplied applied = db->applyTables(store, *second);
    EXPECT_EQ(applied.added[0], 2u);
    EXPECT_EQ(applied.changed[0], 1u);
    ASSERT_EQ(store.size(0), 6u);
    EXPECT_EQ(store.deliv[1].cost, 20);
    EXPECT_EQ(db->keys(0).version(1), 2);
    for (std::int64_t id = 5; id <= 6; ++id) {
        EXPECT_EQ(db->keys(0).find(id), id - 1);
        EXPECT_EQ(db->keys(0).version(std::size_t(id - 1)), 1);
    }
    EXPECT_EQ(store.changeCount(), 0u);

    // The keys are the rows' own: a correction of a row the second load
    // added, and one of a row it corrected, are saved without a conflict.
    store.replaceRecord(std::size_t(5), delivery(60, "Новая правка"));
    store.replaceRecord(std::size_t(1), delivery(21, "Вторая правка"));
    const DatabaseSaveReport report = db->save(store);
    EXPECT_TRUE(report.conflicts.empty());
    EXPECT_EQ(report.corrected[0], 2u);
    EXPECT_EQ(serverValue("SELECT cost::text || version FROM delivery WHERE id = 6"), "602");
    EXPECT_EQ(serverValue("SELECT cost::text || version FROM delivery WHERE id = 2"), "213");
}

TEST_F(DatabaseStoreTest, ASaveWritesNewRecordsCorrectionsAndRemovalsInOneGo) {
    insertRows(3);
    Objects store;
    auto db = newStore();
    db->load(store);
    store.pushPending(delivery(100, "Кавычки \" и \\ и\tтаб"));
    store.pushPending(delivery(101, "Второй"));
    store.pushPending(delivery(102, "Удалён до сохранения"));
    store.removeRecords(0, {5});
    store.replaceRecord(std::size_t(1), delivery(20, "Исправлен"));
    store.removeRecords(0, {2});
    const DatabaseSaveReport report = db->save(store);
    EXPECT_EQ(report.inserted[0], 2u);
    EXPECT_EQ(report.corrected[0], 1u);
    EXPECT_EQ(report.removed[0], 1u);
    EXPECT_TRUE(report.conflicts.empty());
    EXPECT_EQ(store.changeCount(), 0u);
    EXPECT_EQ(serverValue("SELECT count(*) FROM delivery"), "5");
    EXPECT_EQ(serverValue("SELECT name FROM delivery WHERE cost = 100"), "Кавычки \" и \\ и\tтаб");
    EXPECT_EQ(serverValue("SELECT mark FROM delivery WHERE cost = 101"), "x' OR '1'='1");
    EXPECT_EQ(serverValue("SELECT version || name FROM delivery WHERE cost = 20"), "2Исправлен");
    EXPECT_EQ(serverValue("SELECT deleted FROM delivery WHERE cost = 3"), "t");
    EXPECT_EQ(db->keys(0).id(3), 4);
    EXPECT_EQ(db->keys(0).id(4), 5);
    EXPECT_EQ(db->keys(0).id(5), 0) << "a record removed before its save has no row";

    // A record saved here is corrected here later by its new row.
    store.replaceRecord(std::size_t(3), delivery(200, "Снова"));
    EXPECT_EQ(db->save(store).corrected[0], 1u);
    EXPECT_EQ(serverValue("SELECT version FROM delivery WHERE cost = 200"), "2");

    Objects other;
    newStore()->load(other);
    ASSERT_EQ(other.size(0), 4u);
    EXPECT_EQ(other.deliv[2].name, "Снова");
    EXPECT_EQ(other.deliv[3].name, "Второй");
}

// A batch too large for one round trip's answers goes statement by
// statement, in the same one transaction.
TEST_F(DatabaseStoreTest, ALargeSaveIsStillOneTransactionWithEveryRecordOnce) {
    insertRows(1);
    Objects store;
    auto db = newStore();
    db->load(store);
    for (int n = 0; n < 25000; ++n)
        store.pushPending(delivery(n, "Много"));
    store.replaceRecord(std::size_t(0), delivery(-1, "Правка"));
    const DatabaseSaveReport report = db->save(store);
    EXPECT_EQ(report.inserted[0], 25000u);
    EXPECT_EQ(report.corrected[0], 1u);
    EXPECT_EQ(serverValue("SELECT count(DISTINCT cost) FROM delivery WHERE name = 'Много'"),
              "25000");
    EXPECT_EQ(serverValue("SELECT count(DISTINCT xmin::text) FROM delivery"), "1")
        << "every row written by one transaction";
    EXPECT_EQ(db->keys(0).find(db->keys(0).id(25000)), 25000);
}

// Saved again under the same keys, statement by statement as so large a
// save goes, with one more: none twice, the new one once.
TEST_F(DatabaseStoreTest, ALargeSaveRepeatedUnderTheSameKeysWritesNoRowTwice) {
    Objects keyed;
    std::vector<QUuid> keys;
    for (int n = 0; n < 25000; ++n) {
        keyed.pushPending(delivery(n, "Много"));
        keys.push_back(keyed.entryKey(0, std::size_t(n)));
    }
    const DatabaseSaveReport first = newStore()->save(keyed);
    ASSERT_EQ(first.inserted[0], 25000u);
    Objects repeated;
    for (std::size_t p = 0; p < 25000; ++p)
        repeated.pushPending(delivery(int(p), "Много"), keys[p]);
    repeated.pushPending(delivery(-2, "Ещё одна"));
    const DatabaseSaveReport second = newStore()->save(repeated);
    EXPECT_EQ(second.alreadySaved[0], 25000u);
    EXPECT_EQ(second.inserted[0], 1u);
    EXPECT_EQ(serverValue("SELECT count(*) FROM delivery WHERE name = 'Много'"), "25000");
    EXPECT_EQ(serverValue("SELECT count(*) FROM delivery WHERE name = 'Ещё одна'"), "1");
}

// An undo after a save is a change of its own, checked like any other.
TEST_F(DatabaseStoreTest, ARemovalUndoneAfterItsSaveBringsTheRowBack) {
    insertRows(2);
    Objects store;
    auto db = newStore();
    db->load(store);
    store.pushPending(delivery(9, "Добавлена"));
    store.removeRecords(0, {0});
    db->save(store);
    ASSERT_EQ(serverValue("SELECT deleted FROM delivery WHERE id = 1"), "t");

    store.restoreRecords(0, {0}); // undo the removal
    store.removeRecords(0, {2});  // undo the add
    EXPECT_EQ(store.changeCount(), 2u);
    const DatabaseSaveReport report = db->save(store);
    EXPECT_EQ(report.corrected[0], 1u);
    EXPECT_EQ(report.removed[0], 1u);
    EXPECT_EQ(serverValue("SELECT deleted::text || version FROM delivery WHERE id = 1"), "false3");
    EXPECT_EQ(serverValue("SELECT deleted FROM delivery WHERE cost = 9"), "t");

    // Undone again, and from another workstation's side.
    Objects other;
    auto elsewhere = newStore();
    elsewhere->load(other);
    other.removeRecords(0, {0});
    elsewhere->save(other);
    db->load(store);
    EXPECT_TRUE(store.isRemoved(0, 0));
    other.restoreRecords(0, {0});
    elsewhere->save(other);
    db->load(store);
    EXPECT_FALSE(store.isRemoved(0, 0));
    EXPECT_EQ(store.changeCount(), 0u);
}

TEST_F(DatabaseStoreTest, TheSecondOfTwoCorrectionsOfOneRecordIsAConflictAndLosesNothing) {
    insertRows(2);
    Objects first, second;
    auto a = newStore(), b = newStore();
    a->load(first);
    b->load(second);
    first.replaceRecord(std::size_t(0), delivery(10, "Касса 1"));
    ASSERT_EQ(a->save(first).corrected[0], 1u);

    second.replaceRecord(std::size_t(0), delivery(11, "Касса 2"));
    second.replaceRecord(std::size_t(1), delivery(12, "Не спорная"));
    second.pushPending(delivery(13, "Новая"));
    const DatabaseSaveReport report = b->save(second);
    ASSERT_EQ(report.conflicts.size(), 1u);
    EXPECT_EQ(report.conflicts[0].position, 0u);
    EXPECT_FALSE(report.conflicts[0].goneOnServer);
    EXPECT_EQ(report.conflicts[0].changedBy, QStringLiteral("postgres"));
    EXPECT_FALSE(report.conflicts[0].changedAt.isEmpty());
    EXPECT_EQ(report.corrected[0], 1u) << "the correction that does not conflict is committed";
    EXPECT_EQ(report.inserted[0], 1u);
    // Both sides are still there: the server has the first, the second
    // window still holds its own, pending.
    EXPECT_EQ(serverValue("SELECT name FROM delivery WHERE id = 1"), "Касса 1");
    EXPECT_EQ(second.deliv[0].name, "Касса 2");
    EXPECT_TRUE(second.isChanged(0, 0));
    EXPECT_EQ(second.changeCount(), 1u);
    EXPECT_EQ(serverValue("SELECT name FROM delivery WHERE id = 2"), "Не спорная");

    // Saving again changes nothing until the operator decides.
    EXPECT_EQ(b->save(second).conflicts.size(), 1u);
    EXPECT_EQ(serverValue("SELECT name FROM delivery WHERE id = 1"), "Касса 1");
}

TEST_F(DatabaseStoreTest, AnEditAgainstARemovalAndARemovalAgainstAnEditAreConflicts) {
    insertRows(2);
    Objects first, second;
    auto a = newStore(), b = newStore();
    a->load(first);
    b->load(second);
    first.removeRecords(0, {0});
    first.replaceRecord(std::size_t(1), delivery(7, "Изменена"));
    a->save(first);

    second.replaceRecord(std::size_t(0), delivery(8, "Правка удалённой"));
    second.removeRecords(0, {1});
    const DatabaseSaveReport report = b->save(second);
    ASSERT_EQ(report.conflicts.size(), 2u);
    EXPECT_FALSE(report.conflicts[0].removal);
    EXPECT_TRUE(report.conflicts[0].goneOnServer);
    EXPECT_TRUE(report.conflicts[1].removal);
    EXPECT_FALSE(report.conflicts[1].goneOnServer);
    EXPECT_EQ(serverValue("SELECT deleted FROM delivery WHERE id = 1"), "t");
    EXPECT_EQ(serverValue("SELECT deleted || name FROM delivery WHERE id = 2"), "falseИзменена");
    EXPECT_EQ(second.changeCount(), 2u);
}

TEST_F(DatabaseStoreTest, ARoleWithoutDeleteStillRemovesRecords) {
    insertRows(2);
    const std::string role = "kassa_" + database_;
    PostgresCluster::instance().superuserSql(
        database_, "CREATE ROLE " + role +
                       " LOGIN; GRANT SELECT, INSERT, UPDATE ON ALL TABLES "
                       "IN SCHEMA public TO " +
                       role + "; GRANT USAGE ON SEQUENCE appliance_changes TO " + role);
    PgConnection restricted(PostgresCluster::instance().conninfo(database_, role));
    EXPECT_THROW(restricted.run("DELETE FROM delivery"), DatabaseError);

    Objects store;
    auto db = newStore(role);
    db->load(store);
    store.removeRecords(0, {0});
    store.pushPending(delivery(5, "Кассир"));
    const DatabaseSaveReport report = db->save(store);
    EXPECT_EQ(report.removed[0], 1u);
    EXPECT_EQ(serverValue("SELECT deleted || changed_by FROM delivery WHERE id = 1"),
              "true" + role);
    EXPECT_EQ(serverValue("SELECT created_by FROM delivery WHERE cost = 5"), role);
}

TEST_F(DatabaseStoreTest, SeveralProcessesSavingAtOnceWriteEveryRecordExactlyOnce) {
    insertRows(1);
    constexpr int processes = 4, saves = 5, perSave = 20;
    std::vector<pid_t> children;
    for (int n = 0; n < processes; ++n) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = 0;
            try {
                Objects store;
                DatabaseStore db(PostgresCluster::instance().conninfo(database_));
                db.load(store);
                for (int s = 0; s < saves; ++s) {
                    for (int r = 0; r < perSave; ++r)
                        store.pushPending(
                            delivery(1000 * n + perSave * s + r, "p" + std::to_string(n)));
                    // Every process corrects the same shared record too.
                    store.replaceRecord(std::size_t(0), delivery(n, "общая"));
                    db.save(store);
                    db.load(store); // take the others' changes, as the window's refresh would
                }
                code = store.pendingCount() == 0 ? 0 : 2;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "saver %d: %s\n", n, e.what());
                code = 1;
            }
            _exit(code);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(serverValue("SELECT count(*) FROM delivery"),
              std::to_string(1 + processes * saves * perSave));
    EXPECT_EQ(serverValue("SELECT count(DISTINCT cost) FROM delivery WHERE name LIKE 'p%'"),
              std::to_string(processes * saves * perSave));
    const int version = std::stoi(serverValue("SELECT version FROM delivery WHERE id = 1"));
    EXPECT_GE(version, 2);
    EXPECT_LE(version, 1 + processes * saves);
}

TEST_F(DatabaseStoreTest, AConnectionKilledInTheMiddleOfASaveRollsBackAndTheRetrySucceeds) {
    insertRows(1);
    Objects store;
    auto db = newStore();
    db->load(store);
    store.pushPending(delivery(50, "Новая"));
    store.replaceRecord(std::size_t(0), delivery(51, "Правка"));
    const int saver = db->connection().backendPid();

    // The save's insert waits for a lock that another connection holds, so
    // that the server's end of it can be ended right in the middle.
    PgConnection holder(conninfo_);
    holder.run("BEGIN; LOCK TABLE delivery IN ACCESS EXCLUSIVE MODE");
    std::string failure;
    DatabaseFailure::Kind kind = DatabaseFailure::Kind::StatementFailed;
    std::thread saving([&] {
        try {
            db->save(store);
        } catch (const DatabaseError& e) {
            failure = e.what();
            kind = e.kind();
        }
    });
    PgConnection watcher(conninfo_);
    bool waiting = false;
    for (int attempt = 0; attempt < 2000 && !waiting; ++attempt) {
        waiting = watcher
                      .query("SELECT 1 FROM pg_stat_activity WHERE pid = $1 AND wait_event_type = "
                             "'Lock'",
                             {std::to_string(saver)})
                      .rows() == 1;
        if (!waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waiting);
    watcher.query("SELECT pg_terminate_backend($1)", {std::to_string(saver)});
    saving.join();
    holder.run("COMMIT");

    EXPECT_EQ(kind, DatabaseFailure::Kind::ConnectionLost) << failure;
    EXPECT_EQ(store.pendingCount(), 1u);
    EXPECT_EQ(store.changeCount(), 2u);
    EXPECT_EQ(serverValue("SELECT count(*) || name FROM delivery GROUP BY name"), "1Товар 1");

    const DatabaseSaveReport retry = db->save(store);
    EXPECT_EQ(retry.inserted[0], 1u);
    EXPECT_EQ(retry.corrected[0], 1u);
    EXPECT_EQ(store.changeCount(), 0u);
    EXPECT_EQ(serverValue("SELECT count(*) FROM delivery"), "2");
}

} // namespace

namespace {

TEST_F(DatabaseStoreTest, ALoadInStepsReportsEachTableAndACancelledOneChangesNothing) {
    insertRows(3);
    auto db = newStore();
    std::vector<double> shares;
    WorkControl control;
    control.progress = [&shares](double share) {
        shares.push_back(share);
        return true;
    };
    const std::shared_ptr<TablesRead> read = db->readTables(false, {}, &control);
    ASSERT_FALSE(shares.empty());
    EXPECT_EQ(shares.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    Objects store;
    EXPECT_EQ(store.size(0), 0u) << "reading touches no store";
    db->applyTables(store, *read);
    EXPECT_EQ(store.size(0), 3u);

    std::stop_source stop;
    WorkControl stopped;
    stopped.stop = stop.get_token();
    stop.request_stop();
    EXPECT_THROW(db->readTables(true, {}, &stopped), WorkCancelled);
    EXPECT_EQ(store.size(0), 3u);
}

} // namespace
