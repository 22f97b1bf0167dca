// A window on a database that ends between its save's commit and the
// recovery file's update: the next start offers the records again, as it
// must (it cannot tell the commit went in), and saving them again writes
// none of them twice: each record went in under its key, and the second
// save finds the rows the first one wrote.

#include "DatabaseStorage.h"
#include "FormFixture.h"
#include "PgConnection.h"
#include "PostgresCluster.h"
#include "ProgramLife.h"
#include "RecoveryFile.h"
#include "SchemaSql.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gmock/gmock.h>

namespace {

class CrashAfterCommit : public FormTest {
protected:
    void SetUp() override {
        REQUIRE_POSTGRES();
        FormTest::SetUp();
        ASSERT_TRUE(state_.isValid());
        previousState_ = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
        database_ = PostgresCluster::instance().newDatabase();
        conninfo_ = PostgresCluster::instance().conninfo(database_);
        server_ = std::make_unique<PgConnection>(conninfo_);
        ASSERT_TRUE(schema::createSchema(*server_));
    }
    void TearDown() override {
        FormTest::TearDown();
        qputenv("XDG_STATE_HOME", previousState_);
    }

    // The window process that types the records tagged `tag` and ends the
    // moment its save has committed; returns its exit code.
    int saveAndEndAfterCommit(const QString& tag) {
        QProcess window;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_STATE_HOME", state_.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        window.setProcessEnvironment(environment);
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.start(QStringLiteral(CRASH_WINDOW_PATH), {QString::fromStdString(conninfo_), tag});
        EXPECT_TRUE(window.waitForStarted(10000));
        EXPECT_TRUE(window.waitForFinished(120000));
        EXPECT_EQ(window.readAllStandardOutput(), "typed 4\ncommitted\n");
        return window.exitStatus() == QProcess::NormalExit ? window.exitCode() : -1;
    }

    // How many rows the server holds of each typed record of `tag`, by the
    // text field that carries the tag.
    std::vector<long long> rowsOnServer(const QString& tag) {
        std::vector<long long> counts;
        for (const char* sql : {"SELECT count(*) FROM delivery WHERE name = 'Холодильник ' || $1",
                                "SELECT count(*) FROM repair WHERE name = 'Утюг ' || $1",
                                "SELECT count(*) FROM delivery WHERE name = 'Плита ' || $1",
                                "SELECT count(*) FROM gift WHERE name = 'Чайник ' || $1"})
            counts.push_back(server_->query(sql, {tag.toStdString()}).integer(0, 0));
        return counts;
    }
    std::size_t leftInRecoveryFiles() const {
        std::size_t entries = 0;
        const QString directory = recovery::databaseDirectory(QString::fromStdString(conninfo_));
        for (const QString& name : QDir(directory).entryList({"*.pending"}, QDir::Files))
            entries += recovery::readFile(directory + u'/' + name).entries.size();
        return entries;
    }

    // The next start of the program on the database, in this process.
    DevicleForm::StartReport startAgain() {
        form->useStorage(std::make_unique<DatabaseStorage>(conninfo_));
        dialogs.expectAndAnswer(QStringLiteral("Восстановить"));
        return DevicleForm::startRecovery(*form);
    }

    QTemporaryDir state_;
    QByteArray previousState_;
    std::string database_, conninfo_;
    std::unique_ptr<PgConnection> server_;
};

TEST_F(CrashAfterCommit, TheRecordsOfferedAgainAreSavedOnceAndShownOnce) {
    ASSERT_EQ(saveAndEndAfterCommit("A"), 42);
    const std::vector<long long> once{1, 1, 1, 1};
    ASSERT_EQ(rowsOnServer("A"), once) << "the first save did not commit every record";
    ASSERT_EQ(leftInRecoveryFiles(), 4u) << "the recovery file heard of the commit";

    const DevicleForm::StartReport report = startAgain();
    ASSERT_EQ(report.restored, 4u);
    ASSERT_EQ(store.pendingCount(), 4u);
    // The load shows the committed rows beside the pending records.
    press("button7");
    ASSERT_EQ(store.size(0), 4u);
    press("button8");
    EXPECT_EQ(rowsOnServer("A"), once) << "a record was inserted twice";
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_EQ(leftInRecoveryFiles(), 0u);
    // The pending copies of the rows the load brought are gone from the view.
    press("button1");
    EXPECT_EQ(view()->model()->rowCount(), 2);
    EXPECT_EQ(store.size(0) - store.removedCount(0), 2u);
    EXPECT_EQ(store.size(3) - store.removedCount(3), 1u);
    EXPECT_EQ(store.changeCount(), 0u);

    // A second load keeps them once.
    press("button7");
    EXPECT_EQ(store.size(5) - store.removedCount(5), 1u);
    EXPECT_EQ(rowsOnServer("A"), once);
}

TEST_F(CrashAfterCommit, RecordsSavedAgainBeforeAnyLoadTakeTheRowsTheFirstSaveWrote) {
    ASSERT_EQ(saveAndEndAfterCommit("B"), 42);
    ASSERT_EQ(startAgain().restored, 4u);
    press("button8");
    const std::vector<long long> once{1, 1, 1, 1};
    EXPECT_EQ(rowsOnServer("B"), once) << "a record was inserted twice";
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_EQ(leftInRecoveryFiles(), 0u);

    // They are those rows now: a correction goes to the row, not beside it.
    Delivery changed = store.deliv[0];
    changed.cost = 12345;
    store.replaceRecord(std::size_t(0), changed);
    press("button8");
    EXPECT_EQ(server_->query("SELECT cost, version FROM delivery WHERE name = 'Холодильник B'")
                  .value(0, 0),
              "12345");
    EXPECT_EQ(server_->query("SELECT count(*) FROM delivery").integer(0, 0), 2);
}

} // namespace
