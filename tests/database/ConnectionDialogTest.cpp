// The way from the window to a database: «Подключение к базе данных» and
// its check, which says what it found or what to do, the connection made
// from it with the window's load, and the program started with --database,
// which remembers the connection without its password.

#include "DatabaseChoice.h"
#include "FormFixture.h"
#include "PgConnection.h"
#include "PostgresCluster.h"
#include "SchemaSql.h"

#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets a database of its own, newly made and still without tables, and `server_` is a
// direct connection to it for preparing the schema and rows behind the dialog's back. A test that
// needs the tables calls `createSchema` before the code under test connects. From there the tests
// go one of three ways: through the dialog with `checkOf`, through `DatabaseChoice` on the
// fixture's form, or through the program run as a separate process.
class ConnectionTest : public FormTest {
protected:
    void SetUp() override {
        REQUIRE_POSTGRES();
        FormTest::SetUp();
        // The recent connections outlive a test in the settings. An entry left there would break
        // the later comparison of the whole list with a single string.
        QSettings().remove(DatabaseChoice::recentKey());
        database_ = PostgresCluster::instance().newDatabase();
        conninfo_ = PostgresCluster::instance().conninfo(database_);
        server_ = std::make_unique<PgConnection>(conninfo_);
    }

    // «Проверить» on `conninfo`, and what the dialog said once the check
    // came back.
    static QString checkOf(const std::string& conninfo, const QString& password = {}) {
        ConnectionDialog dialog(QString::fromStdString(conninfo));
        dialog.findChild<QLineEdit*>(QStringLiteral("password"))->setText(password);
        dialog.show();
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("checkConnection")),
                          Qt::LeftButton);
        // Read straight after the click: a check made inside the click's handler would already be
        // over here. These are EXPECTs because an ASSERT cannot return from a function that has a
        // result.
        EXPECT_TRUE(dialog.checking()) << "the check runs off the window's thread";
        // Waiting this way keeps the event loop running, so the check's result can reach the
        // dialog; the limit is 30 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.checking(); }, 30000));
        return dialog.checkResult();
    }

    std::string database_, conninfo_;
    std::unique_ptr<PgConnection> server_;
};

// What «Проверить» says for each kind of connection.
struct CheckCase {
    // Also the test's suffix, so it must be unique and hold only letters, digits and underscores.
    const char* name;
    bool schema;
    // Starts with a space when not empty, to stand apart from the string before it. libpq takes
    // the last value of a repeated keyword, so " port=1" replaces the port given earlier.
    const char* conninfoTail; // appended to the test database's string
    // Only a part of the answer, so that what varies, such as the database's name after "База: ",
    // is not compared.
    const char* says;
    friend void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }
};

class ConnectionCheck : public ConnectionTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ConnectionCheck, SaysWhatItFoundOrWhatToDo) {
    const CheckCase& c = GetParam();
    // Without this step the database is reachable but has no tables, which is the state the
    // schema_missing case needs.
    if (c.schema) {
        ASSERT_TRUE(schema::createSchema(*server_));
    }
    const QString said = checkOf(conninfo_ + c.conninfoTail);
    EXPECT_THAT(said.toStdString(), HasSubstr(c.says));
}

INSTANTIATE_TEST_SUITE_P(
    Connections, ConnectionCheck,
    ::testing::Values(
        CheckCase{"ready", true, "", "Подключение есть. База: "},
        CheckCase{"schema_missing", false, "", "В базе данных нет таблиц записей. Создайте их"},
        CheckCase{"wrong_database", true, " dbname=no_such_shop",
                  "Не удалось подключиться к базе данных. Проверьте, что сервер запущен"},
        CheckCase{"server_down", true, " port=1", "Не удалось подключиться к базе данных"},
        CheckCase{"password_in_string", true, " password=s3cr3t",
                  "Пароль из строки подключения не будет сохранён"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, ANewerSchemaIsRefusedWithWhatToDo) {
    ASSERT_TRUE(schema::createSchema(*server_));
    // Only the stored number changes: the tables stay as the program made them, so the version
    // alone brings the refusal.
    server_->run("UPDATE appliance_schema SET version = 99");
    EXPECT_THAT(checkOf(conninfo_).toStdString(), HasSubstr("Обновите программу"));
}

TEST_F(ConnectionTest, APasswordFileOthersMayReadIsNamedWithTheChmodThatMendsIt) {
    ASSERT_TRUE(schema::createSchema(*server_));
    PostgresCluster::instance().requirePassword("kassa_dialog", "s3cr3t");
    // The role does not own the tables, so it needs this grant to read them once the typed
    // password lets it in.
    server_->run("GRANT SELECT ON ALL TABLES IN SCHEMA public TO kassa_dialog");
    const QTemporaryDir home;
    const QString file = home.filePath(QStringLiteral("pgpass"));
    // The line matches any host, port and database for this role, so the file's permissions are
    // the only reason it gives no password.
    TemporaryFolder::writeFile(file, "*:*:*:kassa_dialog:s3cr3t\n");
    // This is mode 0644; libpq ignores a password file that the group or others have any access
    // to.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
    const std::string conninfo = PostgresCluster::instance().conninfo(database_, "kassa_dialog") +
                                 " passfile=" + file.toStdString();
    const QString said = checkOf(conninfo);
    EXPECT_THAT(said.toStdString(), HasSubstr("libpq его не читает"));
    EXPECT_THAT(said.toStdString(), HasSubstr("chmod 600 " + file.toStdString()));
    // The password typed in the dialog's field lets the role in instead.
    EXPECT_THAT(checkOf(conninfo, QStringLiteral("s3cr3t")).toStdString(),
                HasSubstr("Подключение есть"));
}

TEST_F(ConnectionTest, ConnectingLoadsTheDatabaseAndTheWindowNamesIt) {
    ASSERT_TRUE(schema::createSchema(*server_));
    server_->run("INSERT INTO repair (cost, name) VALUES (5, 'С сервера')");
    auto* choice = new DatabaseChoice(*form, store);
    ChosenConnection chosen;
    chosen.conninfo = conninfo_;
    choice->connectTo(chosen);
    // Once the keyring has said it keeps no password for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !choice->connecting(); }, 30000));
    // Two waits in turn: the one above ends when the connection is settled, this one when the
    // window's load is over. The store is read only after both.
    waitUntilIdle();
    EXPECT_EQ(store.size(5), 1u);
    EXPECT_EQ(store.rep[0].name, "С сервера");
    const std::string tip = control<QPushButton>("button7")->toolTip().toStdString();
    EXPECT_THAT(tip,
                HasSubstr("База: " + database_ + " на этом компьютере (пользователь postgres)"));
    EXPECT_EQ(DatabaseChoice::recent(), QStringList{QString::fromStdString(conninfo_)});
    // The recent folders' menu offers it after the folders.
    QMenu* recent = form->findChild<QMenu*>(QStringLiteral("recentFolders"));
    ASSERT_NE(recent, nullptr);
    // Stands in for opening the menu, so that entries filled in on opening are there before the
    // actions are read.
    emit recent->aboutToShow();
    const QAction* last = recent->actions().last();
    EXPECT_EQ(last->text(), QStringLiteral("База: ") + QString::fromStdString(conninfo_));
    EXPECT_TRUE(last->isChecked());
    EXPECT_GE(recent->actions().size(), 3) << "the folder, a line, the database";

    // The context menu offers it beside the folders, with its shortcut.
    const QList<QAction*> menu = view()->actions();
    EXPECT_TRUE(std::any_of(menu.begin(), menu.end(), [](const QAction* a) {
        return a->text() == QStringLiteral("Подключение к базе данных…") &&
               a->shortcut() == QKeySequence(QStringLiteral("Ctrl+Shift+D"));
    }));

    // Unsaved changes are never dropped by connecting again.
    store.rep.at(0).name = "x";
    // The record was changed in the store directly, past the window, so the window's modified mark
    // is set by hand. The answer is then queued before `connectTo`, which brings up the message.
    form->setWindowModified(true);
    dialogs.expectAndAnswer(QStringLiteral("OK"));
    choice->connectTo(chosen);
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("сохраните их"));
    EXPECT_EQ(store.size(5), 1u);
}

TEST_F(ConnectionTest, TheProgramStartedOnADatabaseRemembersItWithoutItsPassword) {
    ASSERT_TRUE(schema::createSchema(*server_));
    server_->run("INSERT INTO gift (cost) VALUES (1), (2)");
    // The program gets empty folders for its settings, state and work, so whatever is found under
    // `config` afterwards was written by this run.
    const QTemporaryDir config, state, folder;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("records.*.info=true"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(folder.path());
    program.start(QStringLiteral(PROGRAM_PATH),
                  {QStringLiteral("--database"),
                   QString::fromStdString(conninfo_) + QStringLiteral(" password=s3cr3t")});
    ASSERT_TRUE(program.waitForStarted());
    QString err;
    // Up to 300 rounds of at most 100 ms, about 30 seconds. The output is gathered in `err`
    // because the awaited words may arrive in pieces.
    for (int tenths = 0; tenths < 300 && !err.contains(QStringLiteral("load done")); ++tenths) {
        program.waitForReadyRead(100);
        err += QString::fromUtf8(program.readAllStandardError());
    }
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));
    // Takes what was written between the last round and the exit, so the search for the password
    // below covers the output up to the end.
    err += QString::fromUtf8(program.readAllStandardError());
    EXPECT_THAT(err.toStdString(), HasSubstr("load done - 2 records read"));
    EXPECT_THAT(err.toStdString(), HasSubstr("Пароль из строки подключения использован только"));
    EXPECT_THAT(err.toStdString(), Not(HasSubstr("s3cr3t")));
    QByteArray settings;
    // Every file under the folder is read, whatever its name or depth, so the password is looked
    // for in all of them.
    QDirIterator files(config.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        settings += TemporaryFolder::readFile(files.next());
    // Shows that the connection was really saved; without it the next check would also pass on
    // empty settings.
    EXPECT_THAT(settings.toStdString(), HasSubstr(database_));
    EXPECT_THAT(settings.toStdString(), Not(HasSubstr("s3cr3t")));
}

} // namespace
