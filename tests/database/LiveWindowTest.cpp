// Other workstations' saves in an open window, without a load: the view
// follows a notification, a record changed here and there is marked at
// once, and a listener whose connection the server ended connects again
// and catches up, saying so.

#include "CapturedLog.h"
#include "DatabaseChoice.h"
#include "DatabaseFormFixture.h"
#include "DatabaseStorage.h"
#include "LiveChanges.h"
#include "PgConnection.h"
#include "PostgresCluster.h"
#include "SchemaSql.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Opens the window on a database with two util rows and returns only when its listener is
// listening, so a test's first change cannot slip past. Roles belong to the whole cluster and not
// to one database, so the role may be there from an earlier test and is made only when missing.
class LiveWindow : public DatabaseFormTest {
protected:
    void SetUp() override {
        DatabaseFormTest::SetUp();
        // A skip or a failed assertion in the base's SetUp returns from that function alone, so
        // this one has to stop by itself.
        if (setUpStopped())
            return;
        server_->run("INSERT INTO util (cost, name) VALUES (1, 'Первая'), (2, 'Вторая')");
        // The window's own role, which a test can keep from logging in.
        if (server_->query("SELECT FROM pg_roles WHERE rolname = 'listener_catch_up'").rows() == 0)
            server_->run("CREATE ROLE listener_catch_up LOGIN SUPERUSER");
        choice_ = new DatabaseChoice(*form, store);
        ChosenConnection chosen;
        chosen.conninfo = PostgresCluster::instance().conninfo(database_, "listener_catch_up");
        // The server lets the role in without one; it must go nowhere.
        chosen.password = password_;
        choice_->connectTo(chosen);
        // Once the keyring has said it keeps no password for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !choice_->connecting(); }, 30000));
        // The view is opened only when the window is idle; the two rows it must then show are the
        // ones inserted above.
        waitUntilIdle();
        press("button5");
        ASSERT_EQ(view()->model()->rowCount(), 2);
        // Listening starts on its own time, apart from the load, so it is waited for separately.
        ASSERT_TRUE(QTest::qWaitFor([this] { return choice_->live()->listening(); }, 30000));
    }

    DatabaseChoice* choice_ = nullptr;
    std::string password_;
};

class LiveWindowWithPassword : public LiveWindow {
protected:
    // Set in the constructor because GoogleTest constructs the fixture before it calls SetUp,
    // where the password is copied into the connection chosen.
    LiveWindowWithPassword() { password_ = "Listener-Sekret-7"; }
};

TEST_F(LiveWindow, AnotherWindowsSaveAppearsInTheOpenViewWithoutALoad) {
    // A second window of its own, on the same database, saving through its buttons.
    Objects otherStore;
    DevicleForm::MyForm other(otherStore);
    // This window gets a storage but no DatabaseChoice, so it serves here only as the one that
    // writes.
    other.useStorage(std::make_unique<DatabaseStorage>(conninfo_));
    other.findChild<QPushButton*>(QStringLiteral("button7"))->click();
    // The load goes on after the click returns; the store may be read only when the window is no
    // longer busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other.isBusy(); }, 30000));
    ASSERT_EQ(otherStore.size(4), 2u);
    // Position 1 is the row with id 2, shown as row 1 of the open view; the record pushed next
    // becomes row 2.
    otherStore.replaceRecord(std::size_t(1), Util(2, 1, "c", "Исправлена там", "m", 1, "d", 2, 3));
    otherStore.pushPending(Util(3, 1, "c", "Новая там", "m", 1, "d", 2, 3));
    other.findChild<QPushButton*>(QStringLiteral("button8"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other.isBusy(); }, 30000));
    ASSERT_EQ(otherStore.changeCount(), 0u);

    // Waiting this way keeps the event loop running, which the open window needs to hear of the
    // save and redraw.
    EXPECT_TRUE(QTest::qWaitFor([this] { return view()->model()->rowCount() == 3; }, 10000));
    EXPECT_EQ(cell(1, 3), QStringLiteral("Исправлена там"));
    EXPECT_EQ(cell(2, 3), QStringLiteral("Новая там"));
    EXPECT_EQ(store.changeCount(), 0u) << "the other window's changes are not this one's to save";

    // A removal there leaves this view too.
    server_->run("UPDATE util SET deleted = true WHERE name = 'Первая'");
    EXPECT_TRUE(QTest::qWaitFor([this] { return view()->model()->rowCount() == 2; }, 10000));
}

TEST_F(LiveWindow, ARecordChangedHereAndThereIsMarkedAtOnce) {
    // An unsaved change to position 0, the row with id 1, made before the other side's update so
    // that the two collide.
    store.replaceRecord(std::size_t(0), Util(1, 1, "c", "Моя", "m", 1, "d", 2, 3));
    server_->run("UPDATE util SET name = 'Чужая' WHERE id = 1");
    // Category 4 is util. The conflict shows up without a save or a load, by the notification
    // alone.
    ASSERT_TRUE(QTest::qWaitFor([this] { return store.conflictAt(4, 0) != nullptr; }, 10000));
    EXPECT_EQ(cell(0, 3), QStringLiteral("Моя")) << "this window's value stays until it is asked";
    EXPECT_EQ(view()->model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(),
              QColor(255, 205, 210));
    // Only the beginning is compared, up to the role's name, because the text goes on after it.
    EXPECT_THAT(view()->model()->index(0, 0).data(Qt::ToolTipRole).toString().toStdString(),
                HasSubstr("Запись изменена на другом рабочем месте (postgres, "));
    EXPECT_THAT(status().toStdString(), HasSubstr("Запись изменена на другом рабочем месте"));

    // The save asks at once: the window knew before it wrote.
    dialogs.expectAndAnswer(QStringLiteral("Оставить мою"));
    press("button8");
    // Read over the test's own connection, to show that the kept value reached the server and
    // replaced the other one.
    const PgResult row = server_->query("SELECT name FROM util WHERE id = 1");
    EXPECT_EQ(row.value(0, 0), "Моя");
}

TEST_F(LiveWindow, AListenerWhoseConnectionEndedConnectsAgainAndCatchesUp) {
    // Shortened so that several attempts to reconnect fit well within the waits below.
    choice_->live()->reconnectInterval = std::chrono::milliseconds(100);
    // pg_stat_activity shows the latest statement of a session, so the pattern picks out those
    // that last ran LISTEN. The other conditions keep it to this database and spare the session
    // that asks.
    server_->run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                 "current_database() AND pid <> pg_backend_pid() AND query LIKE 'LISTEN%'");
    // Saved while nobody listened.
    server_->run("UPDATE util SET name = 'Пока не слушали' WHERE id = 2");
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return cell(1, 3) == QStringLiteral("Пока не слушали"); }, 20000));
    EXPECT_TRUE(choice_->live()->listening());
    // The status line must tell the operator, as the rows alone would not show that the connection
    // had been away.
    EXPECT_THAT(status().toStdString(), HasSubstr("Связь с сервером восстановлена"));

    // And it listens again.
    server_->run("UPDATE util SET name = 'Снова слушают' WHERE id = 1");
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return cell(0, 3) == QStringLiteral("Снова слушают"); }, 10000));
}

// The log says when the listener lost its connection and when it had it
// again, naming the database, never the password.
TEST_F(LiveWindowWithPassword, TheLogSaysWhenTheListenerLosesItsConnectionAndHasItAgain) {
    // Capturing starts before the connection is ended, so that the loss and the return are both in
    // it.
    CapturedLog log;
    choice_->live()->reconnectInterval = std::chrono::milliseconds(100);
    // Records the signals in order: the first must say false for the loss, the second true for the
    // return.
    QSignalSpy listening(choice_->live(), &LiveChanges::listeningChanged);
    server_->run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                 "current_database() AND pid <> pg_backend_pid() AND query LIKE 'LISTEN%'");
    ASSERT_TRUE(QTest::qWaitFor([&] { return listening.size() >= 2; }, 20000));
    EXPECT_EQ(listening.at(0).at(0).toBool(), false);
    EXPECT_EQ(listening.at(1).at(0).toBool(), true);

    const std::string all = log.lines().join(u'\n').toStdString();
    // Exactly one line for the loss is expected, however many attempts it takes to connect again.
    const QStringList lostLines =
        log.matching(QStringLiteral("^other records.database: listener lost its connection to "));
    ASSERT_EQ(lostLines.size(), 1) << all;
    EXPECT_THAT(lostLines.front().toStdString(), HasSubstr("dbname='" + database_ + "'"));
    const QStringList again =
        log.matching(QStringLiteral("^other records.database: listener connected again to "));
    ASSERT_EQ(again.size(), 1) << all;
    EXPECT_THAT(again.front().toStdString(), HasSubstr("dbname='" + database_ + "'"));
    // The whole captured log is searched, not just the two lines about the listener.
    EXPECT_THAT(all, Not(HasSubstr(password_)));
}

// Change numbers are taken before the commit: a transaction that took its
// number first can commit after a later one's change was shown. Lost while
// nobody listened, it must still come with the catch-up.
TEST_F(LiveWindow, TheCatchUpBringsAChangeThatCommittedAfterALaterOneWasShown) {
    choice_->live()->reconnectInterval = std::chrono::milliseconds(100);
    // Needs its own session: the transaction stays open across the statements of the other
    // connection.
    PgConnection early(conninfo_);
    early.run("BEGIN");
    early.run("UPDATE util SET name = 'Начата раньше' WHERE id = 1");
    server_->run("UPDATE util SET name = 'Начата позже' WHERE id = 2");
    // The later change has to be on screen before the connection is cut, so that the window has
    // already seen a number above the early one's.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return cell(1, 3) == QStringLiteral("Начата позже"); }, 10000));

    // The listener cannot connect again until the early transaction is in.
    server_->run("ALTER ROLE listener_catch_up NOLOGIN");
    server_->run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = "
                 "'listener_catch_up'");
    // The commit must wait for this: were the window still listening, it would hear of the change
    // in the usual way and the catch-up would go untested.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !choice_->live()->listening(); }, 20000));
    early.run("COMMIT");
    // Checks the premise: row 1 was committed last and yet has the smaller change number.
    ASSERT_LT(server_->query("SELECT change FROM util WHERE id = 1").integer(0, 0),
              server_->query("SELECT change FROM util WHERE id = 2").integer(0, 0));
    // From here the window's next attempt gets in and the catch-up can start.
    server_->run("ALTER ROLE listener_catch_up LOGIN");

    EXPECT_TRUE(
        QTest::qWaitFor([this] { return cell(0, 3) == QStringLiteral("Начата раньше"); }, 20000))
        << "the change committed late was missed: " << cell(0, 3).toStdString();
    EXPECT_EQ(cell(1, 3), QStringLiteral("Начата позже"));
    EXPECT_TRUE(choice_->live()->listening());
    EXPECT_EQ(store.changeCount(), 0u);
}

} // namespace

namespace {

TEST_F(LiveWindow, FilesImportedFromTheWindowAppearInItsViewAndGoBackToFiles) {
    TemporaryFolder in, out;
    // Every category gets an empty file first, so the folder is a full set; only Util.txt is then
    // given a record.
    for (int k = 0; k < CategoryCount; ++k)
        TemporaryFolder::writeFile(in.filePath(categoryFileName(k)), {});
    TemporaryFolder::writeFile(in.filePath(QStringLiteral("Util.txt")),
                               "7;1;Серый;Из файла;Tefal;3;Сгорел;0;2\r\n");
    choice_->importFolder(in.path());
    waitUntilIdle();
    EXPECT_TRUE(QTest::qWaitFor([this] { return view()->model()->rowCount() == 3; }, 10000));
    // The imported record follows the two from SetUp, at row 2. Its name is the line's fourth
    // field, which is column 3 counted from 0.
    EXPECT_EQ(cell(2, 3), QStringLiteral("Из файла"));
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return status().contains(QStringLiteral("Импортировано записей: 1")); }, 5000));

    // The same files again are refused, unless the operator asks.
    dialogs.expectAndAnswer(QStringLiteral("Импортировать ещё раз"));
    choice_->importFolder(in.path());
    waitUntilIdle();
    EXPECT_TRUE(QTest::qWaitFor([this] { return dialogs.allAnswered(); }, 5000));
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("уже импортирован в базу"));
    waitUntilIdle();
    // Importing again adds the record a second time and does not match it with the first: three
    // rows become four.
    EXPECT_TRUE(QTest::qWaitFor([this] { return view()->model()->rowCount() == 4; }, 10000));

    choice_->exportToFolder(out.path());
    waitUntilIdle();
    // The two rows inserted by SQL gave only cost and name, so their other fields come out as
    // defaults such as Red and NoMark. The record imported twice is written twice, equal to the
    // line it came from.
    EXPECT_EQ(TemporaryFolder::readFile(out.filePath(QStringLiteral("Util.txt"))).toStdString(),
              QByteArray("1;0;Red;Первая;NoMark;0;Unknown defect;0;0\r\n"
                         "2;0;Red;Вторая;NoMark;0;Unknown defect;0;0\r\n"
                         "7;1;Серый;Из файла;Tefal;3;Сгорел;0;2\r\n"
                         "7;1;Серый;Из файла;Tefal;3;Сгорел;0;2\r\n")
                  .toStdString());
}

} // namespace

namespace {

// Built on the plain form fixture, because the test needs a window that has not loaded anything
// yet.
class LiveBeforeLoad : public FormTest {};

TEST_F(LiveBeforeLoad, ANoticeBeforeTheFirstLoadIsLeftToTheLoadAndNotAppendedTwice) {
    REQUIRE_POSTGRES();
    const std::string database = PostgresCluster::instance().newDatabase();
    const std::string conninfo = PostgresCluster::instance().conninfo(database);
    PgConnection server(conninfo);
    ASSERT_TRUE(schema::createSchema(server));
    server.run("INSERT INTO gift (cost) VALUES (1), (2)");
    auto* choice = new DatabaseChoice(*form, store);
    choice->useDatabase({conninfo, {}, false});
    ASSERT_TRUE(QTest::qWaitFor([&] { return choice->live()->listening(); }, 30000));
    // The spy is in place before the insert, so the handling of its notice is sure to be counted.
    QSignalSpy handled(choice->live(), &LiveChanges::noticesHandled);
    server.run("INSERT INTO gift (cost) VALUES (3)");
    ASSERT_TRUE(handled.wait(10000));
    // The notice has been handled by now, yet the store stays empty: without a load there is
    // nothing to apply it to.
    EXPECT_EQ(store.size(3), 0u);
    press("button7");
    // The load brings all three rows. Had the notice added row 3 beforehand, it would now be there
    // twice.
    EXPECT_EQ(store.size(3), 3u);
}

} // namespace
