// The passwords of database connections in the desktop's keyring, against a
// Secret Service and a session bus of the test's own (SessionKeyring) and a
// role of the throwaway cluster that logs in with a password: a password
// kept for a place is taken back there and nowhere else, one the server
// refuses is dropped and asked for again, a session without a keyring
// still connects through ~/.pgpass and the dialog says why it keeps
// nothing, and a program started on a database with the keyring's password
// shows it in none of its settings, log or command line.

#include "CommandGuard.h"
#include "ConnectionDialog.h"
#include "ConnectionString.h"
#include "DatabaseChoice.h"
#include "DatabaseStorage.h"
#include "FolderPresence.h"
#include "FormFixture.h"
#include "PasswordKeyring.h"
#include "PgConnection.h"
#include "PostgresCluster.h"
#include "ProgramLife.h"
#include "RecoveryFile.h"
#include "SchemaSql.h"
#include "SessionKeyring.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <deque>
#include <gmock/gmock.h>

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string password = "kr-s3cr3t";

// Acts in each «Подключение к базе данных» that opens modally, once the
// keyring has answered it, with the next of the actions given: the
// operator's part in a dialog that a connection opens by itself.
class ConnectionDialogAnswers {
public:
    using Act = std::function<void(ConnectionDialog&)>;
    ConnectionDialogAnswers() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answerOpenDialog(); });
        timer_.start();
    }
    void expect(Act act) { acts_.push_back(std::move(act)); }
    // What each dialog answered said where a check's outcome goes.
    const QStringList& notes() const { return notes_; }
    bool allAnswered() const { return acts_.empty(); }

private:
    void answerOpenDialog() {
        auto* dialog = qobject_cast<ConnectionDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || dialog->lookingUpKeyring() ||
            dialog->property("answered").toBool())
            return;
        dialog->setProperty("answered", true);
        notes_ << dialog->checkResult();
        if (acts_.empty()) {
            ADD_FAILURE() << "unexpected connection dialog: " << notes_.last().toStdString();
            dialog->reject();
            return;
        }
        const Act act = acts_.front();
        acts_.pop_front();
        act(*dialog);
    }

    QTimer timer_;
    std::deque<Act> acts_;
    QStringList notes_;
};

// Types `typed` into the dialog's password field, checks «Запомнить пароль
// в связке ключей» and connects.
void connectRemembering(ConnectionDialog& dialog, const std::string& typed) {
    dialog.findChild<QLineEdit*>(QStringLiteral("password"))
        ->setText(QString::fromStdString(typed));
    auto* remember = dialog.findChild<QCheckBox*>(QStringLiteral("rememberPassword"));
    ASSERT_TRUE(remember->isEnabled());
    if (!remember->isChecked())
        QTest::mouseClick(remember, Qt::LeftButton);
    ASSERT_TRUE(remember->isChecked());
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("connect")), Qt::LeftButton);
}

class KeyringConnection : public FormTest {
protected:
    explicit KeyringConnection(SessionKeyring::Kind kind) : kind_(kind) {}

    void SetUp() override {
        REQUIRE_POSTGRES();
        keyring_ = std::make_unique<SessionKeyring>(kind_);
        REQUIRE_KEYRING(*keyring_);
        FormTest::SetUp();
        QSettings().remove(DatabaseChoice::recentKey());
        // No password file but the test's own, where it writes one.
        pgpass_ = keyring_->path(QStringLiteral("pgpass"));
        qputenv("PGPASSFILE", QFile::encodeName(pgpass_));
        database_ = newShop();
        role_ = "kassa_kr_" + database_;
        PostgresCluster::instance().requirePassword(role_, password);
        grantTo(database_);
        conninfo_ = PostgresCluster::instance().conninfo(database_, role_);
        choice_ = new DatabaseChoice(*form, store);
        // The recovery files of a start, in the session's folder.
        previousState_ = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(keyring_->path(QStringLiteral("state"))));
    }

    void TearDown() override {
        EXPECT_TRUE(answers_.allAnswered()) << "an expected connection dialog did not open";
        FormTest::TearDown();
        if (keyring_ && keyring_->whyNot().isEmpty())
            qputenv("XDG_STATE_HOME", previousState_);
    }

    // A database with the schema and one repair record.
    static std::string newShop() {
        PostgresCluster& cluster = PostgresCluster::instance();
        std::string database = cluster.newDatabase();
        PgConnection server(cluster.conninfo(database));
        EXPECT_TRUE(schema::createSchema(server));
        server.run("INSERT INTO repair (cost, name) VALUES (5, 'С сервера')");
        return database;
    }

    void grantTo(const std::string& database) const {
        PostgresCluster::instance().superuserSql(
            database, "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role_);
    }
    // What a workstation's role needs to save, as the README grants it.
    void grantSaving() const {
        PostgresCluster::instance().superuserSql(
            database_, "GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO " + role_ +
                           "; GRANT USAGE ON SEQUENCE appliance_changes TO " + role_);
    }

    // The start of the program on the database (main's --database), its
    // recovery offered once the window is on it.
    void startOnDatabase(const std::string& conninfo) {
        ChosenConnection chosen;
        chosen.conninfo = conninfo;
        choice_->startOn(chosen, [this] {
            DevicleForm::startRecovery(*form);
            started_ = true;
        });
    }

    // What the keyring keeps for the place of `conninfo`.
    keyring::Answer kept(const std::string& conninfo) {
        std::optional<keyring::Answer> answer;
        keyring::read(conninfo, form.get(), [&](const keyring::Answer& a) { answer = a; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 30000));
        return answer.value_or(keyring::Answer{});
    }

    void keep(const std::string& conninfo, const std::string& kept) {
        std::optional<bool> done;
        keyring::write(conninfo, kept, form.get(), [&](bool ok) { done = ok; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 30000));
        ASSERT_TRUE(*done) << "the test's keyring did not take the password";
    }

    DatabaseStorage* onDatabase() const {
        return dynamic_cast<DatabaseStorage*>(&form->currentStorage());
    }

    // Waits until the window works on a database other than `before` and
    // has loaded its one record.
    void waitForLoadedDatabase(const DatabaseStorage* before = nullptr) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return onDatabase() && onDatabase() != before && !form->isBusy() &&
                       store.size(5) == 1;
            },
            60000))
            << "the window did not load the database";
    }

    SessionKeyring::Kind kind_;
    std::unique_ptr<SessionKeyring> keyring_;
    QByteArray previousState_;
    bool started_ = false;
    QString pgpass_;
    std::string database_, role_, conninfo_;
    DatabaseChoice* choice_ = nullptr;
    ConnectionDialogAnswers answers_;
};

class KeyringOnTheBus : public KeyringConnection {
protected:
    KeyringOnTheBus() : KeyringConnection(SessionKeyring::WithSecretService) {}
};

class NoKeyringOnTheBus : public KeyringConnection {
protected:
    NoKeyringOnTheBus() : KeyringConnection(SessionKeyring::BusAlone) {}
};

TEST_F(KeyringOnTheBus, APasswordKeptForAPlaceIsTakenBackThereAndNotForAnother) {
    // Typed once, with «Запомнить пароль в связке ключей».
    answers_.expect([](ConnectionDialog& dialog) {
        EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("keyringNote"))->isHidden());
        EXPECT_FALSE(dialog.findChild<QCheckBox*>(QStringLiteral("rememberPassword"))->isChecked())
            << "nothing is kept for the place yet";
        connectRemembering(dialog, password);
    });
    choice_->openDialog(QString::fromStdString(conninfo_));
    waitForLoadedDatabase();
    EXPECT_EQ(kept(conninfo_).kind, keyring::Answer::Found);
    EXPECT_EQ(kept(conninfo_).password, password);

    // The recent list's entry connects without asking: the password is the
    // keyring's, since nothing else holds one.
    const DatabaseStorage* typedIn = onDatabase();
    QMenu* recent = form->findChild<QMenu*>(QStringLiteral("recentFolders"));
    ASSERT_NE(recent, nullptr);
    emit recent->aboutToShow();
    QAction* entry = recent->actions().last();
    ASSERT_EQ(entry->text(), QStringLiteral("База: ") +
                                 QString::fromStdString(splitConnectionString(conninfo_).shown));
    entry->trigger();
    waitForLoadedDatabase(typedIn);
    EXPECT_EQ(onDatabase()->password(), password);
    EXPECT_THAT(form->windowTitle().toStdString(), Not(HasSubstr(password)));
    EXPECT_THAT(control<QPushButton>("button7")->toolTip().toStdString(),
                AllOf(HasSubstr(database_), Not(HasSubstr(password))));
    // The dialog shows it kept, and «Проверить» connects with it.
    {
        ConnectionDialog dialog(QString::fromStdString(conninfo_));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.lookingUpKeyring(); }, 30000));
        EXPECT_TRUE(dialog.findChild<QCheckBox*>(QStringLiteral("rememberPassword"))->isChecked());
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("checkConnection")),
                          Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.checking(); }, 30000));
        EXPECT_THAT(dialog.checkResult().toStdString(), HasSubstr("Подключение есть"));
    }

    // Another database of the same server and user is another place.
    const std::string other = newShop();
    grantTo(other);
    const std::string otherConninfo = PostgresCluster::instance().conninfo(other, role_);
    EXPECT_EQ(kept(otherConninfo).kind, keyring::Answer::Missing);
    dialogs.expectAndAnswer(guard::goOn);
    ChosenConnection chosen;
    chosen.conninfo = otherConninfo;
    choice_->connectTo(chosen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.allAnswered() && !form->isBusy(); }, 60000));
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Сервер требует пароль"));
    EXPECT_EQ(onDatabase()->password(), "");
}

TEST_F(KeyringOnTheBus, APasswordTheServerRefusesIsDroppedAndAskedForAgain) {
    keep(conninfo_, "an-old-password");
    // Asked at once, the window still on its files: the first time given
    // up, the second time typed again to be kept.
    answers_.expect([](ConnectionDialog& dialog) {
        EXPECT_TRUE(dialog.findChild<QLineEdit*>(QStringLiteral("password"))->text().isEmpty());
        dialog.reject();
    });
    ChosenConnection chosen;
    chosen.conninfo = conninfo_;
    choice_->connectTo(chosen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers_.allAnswered(); }, 60000));
    ASSERT_EQ(answers_.notes().size(), 1);
    EXPECT_THAT(answers_.notes().last().toStdString(),
                HasSubstr("Сервер не принял пароль, сохранённый в связке ключей"));
    EXPECT_EQ(onDatabase(), nullptr);
    EXPECT_EQ(kept(conninfo_).kind, keyring::Answer::Missing);

    // A password typed wrong is not kept either.
    answers_.expect([](ConnectionDialog& dialog) { connectRemembering(dialog, "still-wrong"); });
    answers_.expect([](ConnectionDialog& dialog) { connectRemembering(dialog, password); });
    choice_->openDialog(QString::fromStdString(conninfo_));
    waitForLoadedDatabase();
    ASSERT_EQ(answers_.notes().size(), 3);
    EXPECT_THAT(answers_.notes().at(2).toStdString(), HasSubstr("Сервер не принял пароль, он не"));
    EXPECT_EQ(kept(conninfo_).password, password);
}

// A connection that fails for another reason than the password keeps it:
// the load says what is wrong, and the keyring still holds it.
struct OtherFailure {
    const char* name;
    const char* conninfoTail; // after the test database's string
    const char* says;
    friend void PrintTo(const OtherFailure& c, std::ostream* out) { *out << c.name; }
};

class KeptThroughAFailure : public KeyringOnTheBus,
                            public ::testing::WithParamInterface<OtherFailure> {};

TEST_P(KeptThroughAFailure, ThePasswordStaysInTheKeyring) {
    const std::string conninfo = conninfo_ + GetParam().conninfoTail;
    keep(conninfo, password);
    dialogs.expectAndAnswer(guard::goOn);
    ChosenConnection chosen;
    chosen.conninfo = conninfo;
    choice_->connectTo(chosen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.allAnswered() && !form->isBusy(); }, 60000));
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr(GetParam().says));
    EXPECT_EQ(kept(conninfo).password, password);
    EXPECT_TRUE(answers_.notes().isEmpty()) << "nothing asked for the password again";
}

INSTANTIATE_TEST_SUITE_P(Connections, KeptThroughAFailure,
                         ::testing::Values(
                             // The server takes the password, then finds no such database.
                             OtherFailure{"wrong_database", " dbname=no_such_shop",
                                          "database \"no_such_shop\" does not exist"},
                             OtherFailure{"server_down", " port=1",
                                          "Не удалось подключиться к базе данных"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyringOnTheBus, APasswordTypedToBeKeptIsNotKeptWhereTheConnectionFails) {
    // The server takes the password, then finds no such database.
    const std::string wrongDatabase = conninfo_ + " dbname=no_such_shop";
    answers_.expect([](ConnectionDialog& dialog) { connectRemembering(dialog, password); });
    dialogs.expectAndAnswer(guard::goOn);
    choice_->openDialog(QString::fromStdString(wrongDatabase));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !choice_->connecting() && dialogs.allAnswered() && !form->isBusy(); }, 60000));
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("does not exist"));
    EXPECT_EQ(kept(wrongDatabase).kind, keyring::Answer::Missing);
}

TEST_F(NoKeyringOnTheBus, TheConnectionGoesThroughThePasswordFileAndTheDialogSaysWhy) {
    TemporaryFolder::writeFile(pgpass_,
                               QByteArray::fromStdString("*:*:*:" + role_ + ":" + password + "\n"));
    ASSERT_TRUE(QFile::setPermissions(pgpass_, QFile::ReadOwner | QFile::WriteOwner));
    ChosenConnection chosen;
    chosen.conninfo = conninfo_;
    choice_->connectTo(chosen);
    waitForLoadedDatabase();
    EXPECT_EQ(onDatabase()->password(), "") << "libpq read ~/.pgpass itself";
    EXPECT_TRUE(keyring::unavailable());

    // The dialog says so in its own text, not in a box of its own (the
    // watcher fails the test for any box).
    ConnectionDialog dialog(QString::fromStdString(conninfo_));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.lookingUpKeyring(); }, 30000));
    const auto* note = dialog.findChild<QLabel*>(QStringLiteral("keyringNote"));
    EXPECT_FALSE(note->isHidden());
    EXPECT_THAT(note->text().toStdString(), HasSubstr("Связка ключей рабочего стола недоступна"));
    EXPECT_FALSE(dialog.findChild<QCheckBox*>(QStringLiteral("rememberPassword"))->isEnabled());
}

// A start on a database whose keyring is slow to answer (the desktop's
// unlock prompt open): the window is on the database from its first moment,
// and nothing pressed meanwhile goes to the working folder's files; the row
// typed then stays in the entry grid and reaches the database once the
// connection is made.
TEST_F(KeyringOnTheBus, AStartOnADatabaseWhoseKeyringAnswersLateSavesNothingIntoTheFolder) {
    keep(conninfo_, password);
    grantSaving();
    // The working folder of a shop that kept its records in files.
    writeCategoryFiles();
    press("button12");
    keyring_->pause();
    startOnDatabase(conninfo_);
    EXPECT_NE(onDatabase(), nullptr) << "the window is on the database before the keyring answers";
    ASSERT_TRUE(QTest::qWaitFor([&] { return choice_->connecting(); }, 30000));
    EXPECT_TRUE(form->isBusy());
    EXPECT_THAT(status().toStdString(), HasSubstr("Подключение к базе данных…"));
    EXPECT_THAT(control<QPushButton>("button8")->toolTip().toStdString(),
                AllOf(HasSubstr("База: " + database_), Not(HasSubstr(password))));

    const QStringList row{"45990", "12",  "Белый", "Холодильник при подключении", "Атлант", "101",
                          "1500",  "990", "2"};
    typeRow(row);
    QTest::mouseClick(control<QPushButton>("button72"), Qt::LeftButton);
    tabs()->setCurrentIndex(0);
    QTest::mouseClick(control<QPushButton>("button8"), Qt::LeftButton);
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    QTest::mouseClick(control<QPushButton>("button7"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(choice_->connecting()) << "the keyring answered while paused";
    for (int k = 0; k < CategoryCount; ++k)
        EXPECT_EQ(readFile(categoryFileName(k)), QByteArray()) << categoryFileName(k).toStdString();
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_FALSE(started_) << "the recovery offer waits for the database";

    keyring_->resume();
    waitForLoadedDatabase();
    ASSERT_TRUE(started_);
    EXPECT_EQ(onDatabase()->password(), password);
    EXPECT_THAT(status().toStdString(), Not(HasSubstr("Подключение к базе данных…")));
    // The row typed meanwhile is still there, and goes to the database.
    press("button72");
    ASSERT_EQ(store.pendingCount(), 1u) << "the typed row was lost";
    ASSERT_NE(form->recoveryFile(), nullptr);
    EXPECT_EQ(form->recoveryFile()->directory(),
              recovery::databaseDirectory(QString::fromStdString(conninfo_)));
    EXPECT_EQ(recovery::readFile(form->recoveryFile()->path()).entries.size(), 1u);
    press("button8");
    EXPECT_EQ(store.pendingCount(), 0u);
    PgConnection server(PostgresCluster::instance().conninfo(database_));
    EXPECT_EQ(server
                  .query("SELECT count(*) FROM delivery WHERE name = 'Холодильник при "
                         "подключении'")
                  .integer(0, 0),
              1);
    for (int k = 0; k < CategoryCount; ++k)
        EXPECT_EQ(readFile(categoryFileName(k)), QByteArray()) << categoryFileName(k).toStdString();
}

// The keyring may keep a start waiting as long as its unlock prompt stays
// open: the window closes meanwhile at once, and its start goes no further.
TEST_F(KeyringOnTheBus, AWindowWaitingForTheKeyringClosesAtOnce) {
    keep(conninfo_, password);
    keyring_->pause();
    startOnDatabase(conninfo_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return choice_->connecting(); }, 30000));
    form->close();
    EXPECT_FALSE(form->isVisible()) << "the close waited for the keyring";
    keyring_->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !choice_->connecting(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(started_) << "the start went on in a closed window";
    EXPECT_FALSE(form->isVisible());
}

// A start on a database that cannot be reached leaves the window working
// once it has said why: on the database, to load again, or to choose
// another place, also the working folder it started in.
TEST_F(NoKeyringOnTheBus, AStartOnADatabaseThatFailsLeavesTheWindowWorking) {
    writeCategoryFiles();
    writeFile(QStringLiteral("Repair.txt"), "5;1;Серый;Из папки;Tefal;3;Не греет;5;Низкая\r\n");
    dialogs.expectAndAnswer(guard::goOn);
    startOnDatabase(conninfo_ + " port=1");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return started_ && !choice_->connecting() && dialogs.allAnswered() && !form->isBusy();
        },
        60000));
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Не удалось подключиться к базе данных"));
    ASSERT_NE(onDatabase(), nullptr);
    EXPECT_TRUE(control<QPushButton>("button7")->isEnabled());
    EXPECT_TRUE(control<QPushButton>("button8")->isEnabled());
    EXPECT_EQ(store.size(5), 0u) << "nothing of the folder was loaded";

    // Again, with the same message.
    dialogs.expectAndAnswer(guard::goOn);
    press("button7");
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Не удалось подключиться к базе данных"));

    // The working folder is another place now, entered as any folder is.
    form->switchFolder(QDir::currentPath());
    waitUntilIdle();
    EXPECT_EQ(onDatabase(), nullptr);
    EXPECT_THAT(control<QPushButton>("button7")->toolTip().toStdString(),
                HasSubstr(QDir::toNativeSeparators(QDir::currentPath()).toStdString()));
    press("button7");
    EXPECT_EQ(store.size(5), 1u);
}

// The program started on a database (--database), with the environment a
// session of the keyring gives its programs.
class StartedProgram {
public:
    StartedProgram(const SessionKeyring& keyring, const std::string& conninfo) {
        QProcessEnvironment env = keyring.environment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("records.*.info=true"));
        env.insert(QStringLiteral("PGPASSFILE"), folder.filePath(QStringLiteral("no-pgpass")));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(folder.path());
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(PROGRAM_PATH),
                      {QStringLiteral("--database"), QString::fromStdString(conninfo)});
        EXPECT_TRUE(process.waitForStarted(30000));
    }
    ~StartedProgram() {
        process.kill();
        process.waitForFinished(30000);
    }

    // Reads its stderr until it has said `text`, or ended.
    bool waitToSay(const QString& text) {
        while (!err.contains(text) && process.state() == QProcess::Running &&
               process.waitForReadyRead(30000))
            err += QString::fromUtf8(process.readAllStandardError());
        return err.contains(text);
    }
    // Every file under `dir`, end to end.
    static QByteArray filesOf(const QTemporaryDir& dir) {
        QByteArray all;
        QDirIterator files(dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            all += TemporaryFolder::readFile(files.next());
        return all;
    }
    void end() {
        process.terminate();
        EXPECT_TRUE(process.waitForFinished(30000));
        err += QString::fromUtf8(process.readAllStandardError());
    }

    const QTemporaryDir config, state, folder;
    QProcess process;
    QString err;
};

TEST_F(KeyringOnTheBus, ThePasswordOfAStartOnADatabaseIsInNoSettingsLogOrCommandLine) {
    keep(conninfo_, password);
    StartedProgram program(*keyring_, conninfo_);
    ASSERT_TRUE(program.waitToSay(QStringLiteral("load done - 1 records read")))
        << program.err.toStdString();
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(program.process.processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const std::string commandLine = cmdline.readAll().toStdString();
    EXPECT_THAT(commandLine, HasSubstr(database_));
    EXPECT_THAT(commandLine, Not(HasSubstr(password)));
    program.end();
    const std::string settings = StartedProgram::filesOf(program.config).toStdString();
    EXPECT_THAT(settings, HasSubstr(database_)) << "the connection is remembered";
    EXPECT_THAT(settings, Not(HasSubstr(password)));
    const std::string log = StartedProgram::filesOf(program.state).toStdString();
    EXPECT_THAT(log, HasSubstr("load done"));
    EXPECT_THAT(log, Not(HasSubstr(password)));
    EXPECT_THAT(program.err.toStdString(), Not(HasSubstr(password)));
}

// The program started on a database while its keyring keeps it waiting
// neither announces itself in its working folder (another window there is
// not told that this one has the files open) nor writes there.
TEST_F(KeyringOnTheBus, AStartOnADatabaseTakesNothingOfItsWorkingFolder) {
    keep(conninfo_, password);
    keyring_->pause();
    StartedProgram program(*keyring_, conninfo_);
    ASSERT_TRUE(program.waitToSay(QStringLiteral("commands wait for the connection")))
        << program.err.toStdString();
    EXPECT_FALSE(windowHoldingFolder(program.folder.path()).has_value())
        << "the database's window holds the folder";
    keyring_->resume();
    ASSERT_TRUE(program.waitToSay(QStringLiteral("load done - 1 records read")))
        << program.err.toStdString();
    EXPECT_FALSE(windowHoldingFolder(program.folder.path()).has_value());
    program.end();
    EXPECT_EQ(QDir(program.folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(KeyringOnTheBus, AStartOnADatabaseDropsAPasswordTheServerRefuses) {
    keep(conninfo_, "an-old-password");
    StartedProgram program(*keyring_, conninfo_);
    EXPECT_TRUE(program.waitToSay(QStringLiteral("keyring password refused by the server")))
        << program.err.toStdString();
    program.end();
    EXPECT_THAT(program.err.toStdString(), Not(HasSubstr("an-old-password")));
    EXPECT_EQ(kept(conninfo_).kind, keyring::Answer::Missing);
}

} // namespace

namespace {

// The keyring's key for a connection string: one per user, server, port
// and database however the string spells them, never its password.
struct PlaceCase {
    const char* name;
    const char* conninfo;
    const char* place;
    friend void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }
};

class KeyringPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(KeyringPlace, NamesTheUserServerPortAndDatabaseOnly) {
    EXPECT_EQ(keyring::keyringPlace(GetParam().conninfo).toStdString(), GetParam().place);
}

INSTANTIATE_TEST_SUITE_P(
    ConnectionStrings, KeyringPlace,
    ::testing::Values(
        PlaceCase{"key_value", "host=server1 dbname=shop user=kassa2 port=5432",
                  "kassa2@server1:5432/shop"},
        PlaceCase{"other_order_with_password",
                  "password=s3cr3t user=kassa2 port=5432 "
                  "dbname=shop host=server1",
                  "kassa2@server1:5432/shop"},
        PlaceCase{"address", "postgresql://kassa2:s3cr3t@server1:5432/shop",
                  "kassa2@server1:5432/shop"},
        PlaceCase{"other_port", "host=server1 dbname=shop user=kassa2 port=5433",
                  "kassa2@server1:5433/shop"},
        PlaceCase{"database_is_the_user_by_default", "host=server1 user=kassa2 port=5432",
                  "kassa2@server1:5432/kassa2"},
        PlaceCase{"socket_folder", "host='/run/shop pg' dbname=shop user=kassa2 port=5432",
                  "kassa2@/run/shop pg:5432/shop"},
        PlaceCase{"service", "service=shop password=s3cr3t", "service=shop"},
        PlaceCase{"service_and_user", "service=shop user=kassa2", "service=shop user=kassa2"},
        PlaceCase{"unreadable", "host='server1", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
