// The window reaches its records only through the storage it is given: a
// storage other than the category files (as a database is) takes the load,
// the refresh before a save, the save and the settling, and the window says
// where the records live by that storage's place.

#include "FormFixture.h"
#include "PlaceText.h"
#include "RecordStorage.h"
#include "RecoveryFile.h"
#include "TemporaryFolder.h"

#include <QLabel>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

// What the window asked of the storage.
struct Asked {
    // Counts calls, so a test can tell which requests reached the storage. `runs` is shared by the
    // load and save tasks: one of each makes 2.
    int loads = 0, refreshes = 0, saves = 0, settles = 0, runs = 0;
};

// A load that brings no records: it counts its run, then leaves the store as it was and returns an
// empty report.
class NothingToLoad final : public LoadTask {
public:
    explicit NothingToLoad(std::shared_ptr<Asked> asked) : asked(std::move(asked)) {}
    void run(const WorkControl&) override { ++asked->runs; }
    LoadReport finish(Objects&) override { return {}; }

private:
    std::shared_ptr<Asked> asked;
};

// The saving counterpart: nothing is written and no record is marked as saved, so a test sees only
// that the task was started and run.
class NothingToSave final : public SaveTask {
public:
    explicit NothingToSave(std::shared_ptr<Asked> asked) : asked(std::move(asked)) {}
    void run(const WorkControl&) override { ++asked->runs; }
    SaveSummary finish(Objects&) override { return {}; }

private:
    std::shared_ptr<Asked> asked;
};

// Takes no counters, so settling never adds to `runs`; only the storage's beginSettle() is
// counted.
class NothingToSettle final : public SettleTask {
public:
    void run(const WorkControl&) override {}
    // Returns a reference, so the empty list is a member and lives as long as the task.
    const std::vector<SettledJournal>& settled() const override { return none; }

private:
    std::vector<SettledJournal> none;
};

// A storage of a database named shop on server1, for the role kassa2.
class ServerStorage final : public RecordStorage {
public:
    // The counters are shared because the form takes ownership of the storage, while the test goes
    // on reading them through its own pointer.
    explicit ServerStorage(std::shared_ptr<Asked> asked) : asked(std::move(asked)) {}

    // The folder is left unset, as a database has none. `remembered` is the text from which the
    // recovery test below derives the directory it expects.
    StoragePlace place() const override {
        StoragePlace place;
        place.database = true;
        place.name = QStringLiteral("shop");
        place.server = QStringLiteral("server1");
        place.user = QStringLiteral("kassa2");
        place.remembered = QStringLiteral("host=server1 dbname=shop user=kassa2");
        return place;
    }
    // Nothing is reported missing, so there is nothing for createSources() to make.
    QStringList missingSources() const override { return {}; }
    void createSources() override {}
    std::unique_ptr<LoadTask> beginLoad(const Objects&) override {
        ++asked->loads;
        return std::make_unique<NothingToLoad>(asked);
    }
    // Counts the call and leaves the records alone, so no conflicts can arise from it.
    void refreshBeforeSave(Objects&) override { ++asked->refreshes; }
    ConflictSource conflictSource() const override {
        return {ConflictSource::Kind::OtherWorkstation, {}, {}};
    }
    std::unique_ptr<SaveTask> beginSave(const Objects&, const SaveOptions&) override {
        ++asked->saves;
        return std::make_unique<NothingToSave>(asked);
    }
    std::unique_ptr<SettleTask> beginSettle() override {
        ++asked->settles;
        return std::make_unique<NothingToSettle>();
    }

private:
    std::shared_ptr<Asked> asked;
};

class Storage : public FormTest {
protected:
    // A new fixture object is made for each test, so the counts start from zero every time.
    std::shared_ptr<Asked> asked = std::make_shared<Asked>();
};

TEST_F(Storage, AnotherStorageTakesEveryLoadSaveAndSettleAndTheFilesStayUntouched) {
    form->useStorage(std::make_unique<ServerStorage>(asked));

    press("button7");
    EXPECT_EQ(asked->loads, 1);
    // Gives the save something to write.
    store.pushPending(Gift());
    press("button8");
    EXPECT_EQ(asked->refreshes, 1);
    EXPECT_EQ(asked->saves, 1);
    EXPECT_EQ(asked->runs, 2) << "each task ran as the window's job";
    bool settledCalled = false;
    // The result comes through a callback, so the test keeps processing events until it is called,
    // for ten seconds at most.
    form->settleAtStart([&](const std::vector<SettledJournal>&, bool) { settledCalled = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return settledCalled; }, 10000));
    EXPECT_EQ(asked->settles, 1);
    // A form that still used the category files would have left some in the current folder.
    EXPECT_TRUE(QDir().entryList(QDir::Files).isEmpty()) << "no category file made or read";
}

TEST_F(Storage, TheLoadAndSaveButtonsNameWhereTheRecordsLive) {
    // Checked before the switch, to show that the tooltips start with the folder and change with
    // useStorage() alone.
    EXPECT_THAT(
        control<QPushButton>("button7")->toolTip().toStdString(),
        HasSubstr(("Папка: " + QDir::toNativeSeparators(QDir::currentPath())).toStdString()));
    form->useStorage(std::make_unique<ServerStorage>(asked));
    for (const char* button : {"button7", "button8"}) {
        EXPECT_THAT(control<QPushButton>(button)->toolTip().toStdString(),
                    HasSubstr("База: shop на server1 (пользователь kassa2)"))
            << button;
    }
}

// A record added on a database is kept for that database: a crash must not
// leave it to be offered to a folder's files, nor a folder's records to
// the database.
TEST_F(Storage, TheRecoveryFileFollowsWhereTheRecordsLive) {
    TemporaryFolder state;
    ASSERT_TRUE(state.isValid());
    // Set before the recovery file is created, so that state kept under this variable goes to the
    // temporary folder.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    // Runs however the test ends, a failed ASSERT included, so later tests do not inherit a folder
    // that is gone.
    const auto restore = qScopeGuard([] { qunsetenv("XDG_STATE_HOME"); });
    form->useRecoveryFile(std::make_unique<recovery::RecoveryFile>(QDir::currentPath()));
    const QString folderFiles = recovery::folderDirectory(QDir::currentPath());
    // Fixes the starting point: without it, the later check that the directory differs would prove
    // little.
    ASSERT_EQ(form->recoveryFile()->directory(), folderFiles);

    form->useStorage(std::make_unique<ServerStorage>(asked));
    ASSERT_NE(form->recoveryFile(), nullptr) << "records added on the database are kept too";
    EXPECT_EQ(form->recoveryFile()->directory(),
              recovery::databaseDirectory(QStringLiteral("host=server1 dbname=shop user=kassa2")));
    EXPECT_NE(form->recoveryFile()->directory(), folderFiles);

    // One restored entry has to be written out again at once, and to the database's recovery file:
    // it is read back from there, and the folder's directory must hold no pending file.
    form->restorePending({recovery::Entry{3, "1;1;c;n;m;1;1;1;1;g;"}});
    EXPECT_EQ(recovery::readFile(form->recoveryFile()->path()).entries.size(), 1u);
    EXPECT_TRUE(QDir(folderFiles).entryList({QStringLiteral("*.pending")}, QDir::Files).isEmpty())
        << "nothing added on the database went to the folder's recovery files";
}

struct PlaceCase {
    const char* what;
    StoragePlace place;
    const char* text;
    // Makes a failure print the case's name; without it GoogleTest would dump the bytes of the
    // struct.
    friend void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.what; }
};

class PlaceWording : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceWording, SaysWhereTheRecordsLive) {
    EXPECT_EQ(placeText(GetParam().place).toStdString(), GetParam().text);
}

// An empty server means this computer, so the third case differs from the second only there.
// `what` also becomes part of the test's name, so it may hold only letters, digits and
// underscores, and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Places, PlaceWording,
    ::testing::Values(
        PlaceCase{"folder",
                  StoragePlace{false, QStringLiteral("/home/shop/records"), {}, {}, {}, {}},
                  "Папка: /home/shop/records"},
        PlaceCase{"database",
                  StoragePlace{true,
                               {},
                               QStringLiteral("shop"),
                               QStringLiteral("server1"),
                               QStringLiteral("kassa2"),
                               {}},
                  "База: shop на server1 (пользователь kassa2)"},
        PlaceCase{"database_on_this_computer",
                  StoragePlace{true, {}, QStringLiteral("shop"), {}, QStringLiteral("kassa2"), {}},
                  "База: shop на этом компьютере (пользователь kassa2)"}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
