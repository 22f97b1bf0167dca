// The window on a database, driven as the operator drives it: the load and
// the save through the same buttons as for files, a record corrected here
// and on another workstation put to the operator with who changed it and
// when, and a connection that the server ends in the middle of a save.

#include "CommandGuard.h"
#include "DatabaseFormFixture.h"
#include "DatabaseStorage.h"
#include "PgConnection.h"
#include "PostgresCluster.h"
#include "SchemaSql.h"

#include <QLabel>
#include <QLineEdit>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

class WindowOnDatabase : public DatabaseFormTest {
protected:
    // A role that logs in with a password only, for a refused login.
    static void SetUpTestSuite() {
        static bool made = false;
        if (PostgresCluster::instance().running() && !std::exchange(made, true))
            PostgresCluster::instance().requirePassword("kassa_refused", "right");
    }
    void SetUp() override {
        DatabaseFormTest::SetUp();
        if (setUpStopped())
            return;
        form->useStorage(std::make_unique<DatabaseStorage>(conninfo_));
    }

    // SQL of another workstation, straight to the server.
    void onServer(const std::string& sql, const std::vector<std::string>& values = {}) {
        server_->query(sql, values);
    }
    std::string serverValue(const std::string& sql) {
        const PgResult result = server_->query(sql);
        return result.rows() > 0 ? std::string(result.value(0, 0)) : "<none>";
    }

    void loadDelivery(int rows) {
        onServer("INSERT INTO delivery (cost, name) SELECT n, 'Товар ' || n FROM "
                 "generate_series(1, $1::integer) AS n",
                 {std::to_string(rows)});
        press("button7");
        press("button1");
        ASSERT_EQ(view()->model()->rowCount(), rows);
    }
};

TEST_F(WindowOnDatabase, LoadsTheTablesAndSavesNewRecordsAndCorrectionsThroughItsButtons) {
    loadDelivery(2);
    EXPECT_EQ(cell(1, 3), QStringLiteral("Товар 2"));
    editCell(0, 3, QStringLiteral("Исправлено: x' OR '1'='1 \\ \"в кавычках\""));
    tabs()->setCurrentIndex(1);
    press("button12");
    typeRow({"700", "1", "Белый", "Новый; нет", "m", "1", "2", "3", "4"});
    // «;» is refused by the add command as by the table's CHECK.
    dialogs.expectAndAnswer(guard::goOn);
    press("button72");
    type(3, QStringLiteral("Новый"));
    press("button72");
    // A tab, which the cell editor does not take, as the recovery file
    // brings one back.
    store.pushPending(Delivery(701, 1, "Белый", "С\tтабуляцией", "m", 1, 2, 3, 4));
    ASSERT_EQ(store.pendingCount(), 2u);
    // Another workstation's save meanwhile, which no listener brings here:
    // the save reads it before it writes.
    onServer("UPDATE delivery SET cost = 222 WHERE id = 2");

    press("button8");
    press("button1");
    EXPECT_EQ(cell(1, 0), QStringLiteral("222"));
    EXPECT_EQ(store.changeCount(), 0u);
    EXPECT_FALSE(form->isWindowModified());
    EXPECT_EQ(serverValue("SELECT name FROM delivery WHERE id = 1"),
              "Исправлено: x' OR '1'='1 \\ \"в кавычках\"");
    EXPECT_EQ(serverValue("SELECT version FROM delivery WHERE id = 1"), "2");
    EXPECT_THAT(status().toStdString(), HasSubstr("Изменено записей в базе: 1"));
    EXPECT_EQ(serverValue("SELECT name FROM delivery WHERE cost = 700"), "Новый");
    EXPECT_EQ(serverValue("SELECT name FROM delivery WHERE cost = 701"), "С\tтабуляцией");
    EXPECT_EQ(serverValue("SELECT count(*) FROM delivery"), "4");

    // A second load brings the store to the server's state, not doubling it.
    onServer("UPDATE delivery SET name = 'С сервера' WHERE id = 2");
    press("button7");
    press("button1");
    EXPECT_EQ(view()->model()->rowCount(), 4);
    EXPECT_EQ(cell(1, 3), QStringLiteral("С сервера"));
}

// The operator's answer to a record corrected here and on another
// workstation, and what the server and the window hold afterwards.
struct ServerConflictCase {
    const char* name;
    bool removedThere;
    const char* answer;
    const char* serverName;    // the row's name on the server afterwards
    const char* serverDeleted; // "t" or "f"
    int rowsShown;
    std::size_t changesLeft;
    friend void PrintTo(const ServerConflictCase& c, std::ostream* out) { *out << c.name; }
};

class ServerConflict : public WindowOnDatabase,
                       public ::testing::WithParamInterface<ServerConflictCase> {};

TEST_P(ServerConflict, IsAskedWithWhoChangedItAndWhenAndTheAnswerHolds) {
    const ServerConflictCase& c = GetParam();
    loadDelivery(2);
    if (c.removedThere)
        onServer("UPDATE delivery SET deleted = true WHERE id = 1");
    else
        onServer("UPDATE delivery SET name = 'Чужая' WHERE id = 1");
    editCell(0, 3, QStringLiteral("Моя"));
    editCell(1, 3, QStringLiteral("Не спорная"));

    // The save writes what does not conflict and names what it left.
    dialogs.expectAndAnswer(guard::goOn);
    press("button8");
    EXPECT_THAT(dialogs.last().toStdString(),
                HasSubstr(c.removedThere ? "Запись удалена на другом рабочем месте (postgres, "
                                         : "Запись изменена на другом рабочем месте (postgres, "));
    EXPECT_EQ(serverValue("SELECT name FROM delivery WHERE id = 2"), "Не спорная");
    EXPECT_EQ(store.changeCount(), 1u) << "the conflicting correction is still pending";

    // The next save asks, with the server's values beside this window's.
    dialogs.expectAndAnswer(QString::fromUtf8(c.answer));
    press("button8");
    ASSERT_GE(dialogs.seen().size(), 2);
    const QString question = dialogs.seen()[1];
    EXPECT_THAT(question.toStdString(), HasSubstr("на другом рабочем месте (postgres, "));
    // The record is named by its category; a database has no file of it.
    EXPECT_THAT(question.toStdString(), HasSubstr("категории «"));
    EXPECT_FALSE(question.contains(QStringLiteral(".txt"))) << question.toStdString();
    if (!c.removedThere) {
        EXPECT_THAT(question.toStdString(), HasSubstr("На сервере:"));
        EXPECT_THAT(question.toStdString(), HasSubstr("Чужая"));
        EXPECT_THAT(dialogs.seenButtons()[1].join(u'|').toStdString(),
                    HasSubstr("Взять с сервера"));
    }
    EXPECT_EQ(serverValue("SELECT name FROM delivery WHERE id = 1"), c.serverName);
    EXPECT_EQ(serverValue("SELECT deleted FROM delivery WHERE id = 1"), c.serverDeleted);
    EXPECT_EQ(view()->model()->rowCount(), c.rowsShown);
    EXPECT_EQ(store.changeCount(), c.changesLeft);

    // Whatever was answered, the record's version is the server's now: the
    // next correction goes in without a conflict.
    if (c.rowsShown == 2 && c.changesLeft == 0) {
        editCell(0, 3, QStringLiteral("Потом"));
        press("button8");
        EXPECT_EQ(serverValue("SELECT name FROM delivery WHERE id = 1"), "Потом");
        EXPECT_EQ(store.changeCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ServerConflict,
    ::testing::Values(ServerConflictCase{"keep_mine", false, "Оставить мою", "Моя", "f", 2, 0},
                      ServerConflictCase{"take_theirs", false, "Взять с сервера", "Чужая", "f", 2,
                                         0},
                      ServerConflictCase{"cancel", false, "Отмена", "Чужая", "f", 2, 1},
                      ServerConflictCase{"restore", true, "Восстановить", "Моя", "f", 2, 0},
                      ServerConflictCase{"agree_to_removal", true, "Согласиться с удалением",
                                         "Товар 1", "t", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowOnDatabase, ASaveWhoseConnectionTheServerEndedKeepsEverythingPendingAndSavesAgain) {
    loadDelivery(1);
    tabs()->setCurrentIndex(1);
    press("button12");
    typeRow({"900", "1", "Белый", "Новая", "m", "1", "2", "3", "4"});
    press("button72");
    editCell(0, 3, QStringLiteral("Правка"));
    onServer("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
             "current_database() AND pid <> pg_backend_pid()");

    dialogs.expectAndAnswer(guard::goOn);
    press("button8");
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Связь с сервером потеряна"));
    EXPECT_EQ(store.pendingCount(), 1u);
    EXPECT_EQ(store.changeCount(), 2u);
    EXPECT_EQ(serverValue("SELECT count(*) FROM delivery"), "1");

    press("button8");
    EXPECT_EQ(store.changeCount(), 0u);
    EXPECT_EQ(serverValue("SELECT count(*) FROM delivery WHERE cost = 900"), "1");
    EXPECT_EQ(serverValue("SELECT name FROM delivery WHERE id = 1"), "Правка");
}

// A database the window cannot work on: the load says what is wrong and
// what to do, and the window goes on working with nothing lost.
struct LoadFailureCase {
    const char* name;
    const char* conninfoTail; // after the test database's string
    const char* password;     // the dialog's password for this run
    const char* sql;          // run on the server first, or null
    const char* says;
    friend void PrintTo(const LoadFailureCase& c, std::ostream* out) { *out << c.name; }
};

class LoadFailure : public WindowOnDatabase,
                    public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P(LoadFailure, SaysWhatToDoAndTheWindowGoesOn) {
    const LoadFailureCase& c = GetParam();
    if (c.sql)
        onServer(c.sql);
    form->useStorage(std::make_unique<DatabaseStorage>(conninfo_ + c.conninfoTail, c.password));
    tabs()->setCurrentIndex(1);
    press("button12");
    typeRow({"900", "1", "Белый", "Новая", "m", "1", "2", "3", "4"});
    press("button72");

    dialogs.expectAndAnswer(guard::goOn);
    press("button7");
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr(c.says));
    EXPECT_FALSE(form->isBusy());
    EXPECT_EQ(store.pendingCount(), 1u) << "nothing pending is lost";
    dialogs.expectAndAnswer(guard::goOn);
    press("button8");
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr(c.says));
    EXPECT_EQ(store.pendingCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Databases, LoadFailure,
    ::testing::Values(
        LoadFailureCase{"server_down", " port=1", "", nullptr,
                        "Не удалось подключиться к базе данных. Проверьте, что сервер запущен"},
        LoadFailureCase{"wrong_database", " dbname=no_such_shop", "", nullptr,
                        "database \"no_such_shop\" does not exist"},
        LoadFailureCase{"schema_missing", "", "",
                        "DROP TABLE appliance_schema, delivery, notdelivery, discount, gift, util, "
                        "repair, imports",
                        "В базе данных нет таблиц записей. Создайте их командой"},
        LoadFailureCase{"schema_newer", "", "", "UPDATE appliance_schema SET version = 99",
                        "эта программа знает версию 2. Обновите программу"},
        LoadFailureCase{"schema_older", "", "", "UPDATE appliance_schema SET version = 1",
                        "работает с версией 2. Обновите их командой «appliance-records "
                        "--database … --create-schema»: записи в них сохранятся."},
        LoadFailureCase{"login_refused", " user=kassa_refused", "wrong", nullptr,
                        "password authentication failed for user \"kassa_refused\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowOnDatabase, ARoleNotAllowedToWriteIsToldSoAndSavesOnceItMay) {
    PostgresCluster& cluster = PostgresCluster::instance();
    const std::string role = "reader_" + database_;
    cluster.superuserSql(database_, "CREATE ROLE " + role +
                                        " LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " +
                                        role);
    form->useStorage(std::make_unique<DatabaseStorage>(cluster.conninfo(database_, role)));
    loadDelivery(1);
    tabs()->setCurrentIndex(1);
    press("button12");
    typeRow({"900", "1", "Белый", "Новая", "m", "1", "2", "3", "4"});
    press("button72");

    dialogs.expectAndAnswer(guard::goOn);
    press("button8");
    EXPECT_THAT(dialogs.last().toStdString(),
                HasSubstr("У пользователя базы нет права на это: обратитесь к администратору"));
    EXPECT_EQ(store.pendingCount(), 1u);

    cluster.superuserSql(database_, "GRANT INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO " +
                                        role + "; GRANT USAGE ON SEQUENCE appliance_changes TO " +
                                        role);
    press("button8");
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_EQ(serverValue("SELECT created_by FROM delivery WHERE cost = 900"), role);
}

} // namespace
