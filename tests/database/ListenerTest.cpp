// Other workstations' changes, as the listener hears of them: a
// notification per statement with the table, the kind and the ids, the
// rows read and applied to the store, without a window.

#include "ChangeListener.h"
#include "DatabaseFixture.h"
#include "TextBridge.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

namespace {

// The tests share one order: the listener is made before the change it is to hear, because
// PostgreSQL delivers a notification only to sessions already listening when the sending
// transaction commits.
class ListenerTest : public DatabaseTest {
protected:
    // Runs once, before the suite's first test builds records with Cyrillic names or compares
    // them.
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage("UTF-8"); }
};

TEST_F(ListenerTest, AnotherWorkstationsSaveReachesTheOpenStoreWithoutALoad) {
    connection().run("INSERT INTO gift (cost, name) VALUES (1, 'Первый'), (2, 'Второй')");
    Objects shown, other;
    DatabaseStore here(conninfo_), there(conninfo_);
    // Both stores load before the save, so both hold ids 1 and 2 at positions 0 and 1, which the
    // notices' ids are later matched against.
    here.load(shown);
    there.load(other);
    ChangeListener listener(conninfo_);

    // Position 1 holds the row with id 2, which is why the update notice below carries id 2 and
    // not 1.
    other.replaceRecord(std::size_t(1), Gift(20, 1, "c", "Исправлен", "m", 1, 2, 3, 4, "g"));
    other.pushPending(Gift(3, 1, "c", "Новый", "m", 1, 2, 3, 4, "g"));
    other.removeRecords(3, {0});
    there.save(other);

    std::vector<ChangeNotice> notices = awaitNotices(listener);
    // One read may bring only some of the three notices, so reading goes on until all are in. An
    // empty batch fails the test instead of looping for ever.
    while (notices.size() < 3) {
        std::vector<ChangeNotice> more = awaitNotices(listener);
        ASSERT_FALSE(more.empty()) << "only " << notices.size() << " notifications";
        notices.insert(notices.end(), more.begin(), more.end());
    }
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].category, 3);
    EXPECT_EQ(notices[0].kind, "insert");
    // The two rows inserted first took ids 1 and 2, so the pushed record gets 3 from the server.
    EXPECT_EQ(notices[0].ids, std::vector<std::int64_t>{3});
    EXPECT_EQ(notices[1].kind, "update");
    EXPECT_EQ(notices[1].ids, std::vector<std::int64_t>{2});
    EXPECT_EQ(notices[2].kind, "remove");
    EXPECT_EQ(notices[2].ids, std::vector<std::int64_t>{1});

    // An empty result means no conflict: nothing was changed in this store before the notices were
    // applied.
    EXPECT_TRUE(listener.apply(here, shown, notices).empty());
    // The removed record keeps its position and is only marked, so the size is the two loaded plus
    // the one appended, and positions 1 and 2 stay valid.
    ASSERT_EQ(shown.size(3), 3u);
    EXPECT_TRUE(shown.isRemoved(3, 0));
    EXPECT_EQ(shown.gif[1].name, "Исправлен");
    EXPECT_EQ(shown.gif[2].name, "Новый");
    EXPECT_EQ(shown.changeCount(), 0u);
    EXPECT_GT(listener.lastChange(), 0);

    // Its own save's notifications change nothing here.
    shown.replaceRecord(std::size_t(2), Gift(30, 1, "c", "Своя", "m", 1, 2, 3, 4, "g"));
    // The listener has a session apart from the store's, so the store's own save is notified to it
    // like anyone else's.
    ASSERT_EQ(here.save(shown).corrected[3], 1u);
    EXPECT_TRUE(listener.apply(here, shown, awaitNotices(listener)).empty());
    EXPECT_EQ(shown.gif[2].name, "Своя");
    EXPECT_EQ(shown.changeCount(), 0u);
}

TEST_F(ListenerTest, ARecordChangedHereAndThereIsMarkedAtOnceAndKeepsThisWindowsValue) {
    connection().run("INSERT INTO util (cost) VALUES (1)");
    Objects shown;
    DatabaseStore here(conninfo_);
    here.load(shown);
    ChangeListener listener(conninfo_);
    // An unsaved change to the record at position 0; the update that follows reaches the same row
    // from another session.
    shown.replaceRecord(std::size_t(0), Util(5, 1, "c", "Моя", "m", 1, "d", 2, 3));
    connection().run("UPDATE util SET name = 'Чужая'");
    const std::vector<SaveConflict> marked = listener.apply(here, shown, awaitNotices(listener));
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0].position, 0u);
    // The name reported is the role that the other session logged in as.
    EXPECT_EQ(marked[0].changedBy, QStringLiteral("postgres"));
    EXPECT_EQ(shown.uti[0].name, "Моя");
    // Applying the notice only marks the record. The conflict stays open, so the save reports it
    // again instead of writing over the other value.
    EXPECT_EQ(here.save(shown).conflicts.size(), 1u);
}

TEST_F(ListenerTest, AStatementOfManyRowsSendsItsChangeNumberInsteadOfItsIds) {
    ChangeListener listener(conninfo_);
    Objects shown;
    DatabaseStore here(conninfo_);
    here.load(shown);
    // Written out with spaces between them, the ids 1 to 3000 take over 13,000 bytes, while
    // PostgreSQL by default accepts less than 8000 in one payload. The notice therefore goes
    // without them, and the rows are found by its change number.
    connection().run("INSERT INTO repair (cost) SELECT n FROM generate_series(1, 3000) AS n");
    const std::vector<ChangeNotice> notices = awaitNotices(listener);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].idsLeftOut);
    EXPECT_EQ(listener.changedRows<Repair>(notices[0]).size(), 3000u);
    listener.apply(here, shown, notices);
    EXPECT_EQ(shown.size(5), 3000u);
    EXPECT_EQ(shown.rep[2999].cost, 3000);
}

TEST_F(ListenerTest, AfterALostConnectionItListensAgainAndCatchesUp) {
    connection().run("INSERT INTO discount (cost) VALUES (1)");
    ChangeListener listener(conninfo_);
    connection().run("UPDATE discount SET cost = 2");
    const std::vector<ChangeNotice> heard = awaitNotices(listener);
    ASSERT_EQ(heard.size(), 1u);
    listener.rowsOf<Discount>(heard[0]);
    // Kept as the starting point of the catch-up: writtenFrom() goes by transactions, from the
    // oldest one still running at this notice.
    const long long from = heard[0].oldestRunning;
    EXPECT_GT(from, 0);

    // Ends the listener's session alone, by its process id; the test's own connection goes on
    // working.
    connection().query("SELECT pg_terminate_backend($1)", {std::to_string(listener.backendPid())});
    connection().run("UPDATE discount SET cost = 3");
    // The client may need several reads before it meets the closed connection, so up to 100 are
    // tried; the first to throw ends the loop.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i)
                awaitNotices(listener);
        },
        DatabaseError);
    EXPECT_FALSE(listener.connected());
    listener.reconnect();
    const std::vector<ServerRow<Discount>> missed = listener.writtenFrom<Discount>(from);
    // A catch-up reads rows, not past notices: the one row comes once, with its latest cost.
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0].record.cost, 3);
    // Shows that reconnect() subscribed again, and did not merely open a connection for queries.
    connection().run("UPDATE discount SET cost = 4");
    EXPECT_EQ(awaitNotices(listener).size(), 1u);
}

// Change numbers are taken before the commit: a transaction that took its
// number first and committed after a later one's notice was read, while
// nobody listened, is found by the transaction that wrote it, not by the
// number.
TEST_F(ListenerTest, TheCatchUpFindsAChangeThatCommittedAfterALaterOnesNotice) {
    connection().run("INSERT INTO discount (cost) VALUES (1), (2)");
    ChangeListener listener(conninfo_);
    // A session of its own, since its transaction has to stay open while the other connection
    // commits.
    PgConnection early(conninfo_);
    early.run("BEGIN");
    early.run("UPDATE discount SET cost = 10 WHERE id = 1");
    connection().run("UPDATE discount SET cost = 20 WHERE id = 2");
    // Only the second update is heard: PostgreSQL holds a transaction's notifications back until
    // it commits.
    const std::vector<ChangeNotice> heard = awaitNotices(listener);
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_EQ(listener.rowsOf<Discount>(heard[0]).at(0).record.cost, 20);

    connection().query("SELECT pg_terminate_backend($1)", {std::to_string(listener.backendPid())});
    early.run("COMMIT");
    listener.reconnect();
    // Checks that the case is the intended one: row 1's change number lies below the last one
    // heard, so a search by number passes it over.
    EXPECT_TRUE(listener.changedSince<Discount>(listener.lastChange()).empty())
        << "by the change number the late commit is found after all";
    // Both: the late one, and the later one again, which was running when
    // the early one was (applying it twice changes nothing).
    const std::vector<ServerRow<Discount>> missed =
        listener.writtenFrom<Discount>(heard[0].oldestRunning);
    ASSERT_EQ(missed.size(), 2u);
    EXPECT_EQ(missed[0].id, 1);
    EXPECT_EQ(missed[0].record.cost, 10);
    EXPECT_EQ(missed[1].record.cost, 20);
}

TEST_F(ListenerTest, TheEventLoopWatchesTheSocket) {
    int argc = 1;
    char name[] = "listener";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    ChangeListener listener(conninfo_);
    // Declared after the listener and so destroyed before it, while the socket it watches is still
    // open.
    QSocketNotifier notifier(listener.socket(), QSocketNotifier::Read);
    std::vector<ChangeNotice> heard;
    QEventLoop loop;
    // The socket can become readable before a whole notice is there, so the loop is left only once
    // one has been taken.
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        for (ChangeNotice& notice : listener.takeNotices())
            heard.push_back(notice);
        if (!heard.empty())
            loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit); // a limit, not a wait
    connection().run("INSERT INTO notdelivery (cost) VALUES (7)");
    loop.exec();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].category, 1);
    // An unknown table gives category -1, not an exception.
    EXPECT_EQ(parseChangeNotice("nosuchtable update 1 2").category, -1);
}

} // namespace
