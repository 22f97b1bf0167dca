// What a save cut short leaves behind, and how it is settled: a journal
// found beside a category file (or in the state folder) with the file in
// each state a crash can leave it in. And the lock: a save waits for
// another window's save, says so, and can be cancelled while it waits.

#include "SaveJournal.h"
#include "CategoryDirectory.h"
#include "CategorySave.h"
#include "FolderPresence.h"
#include "LockedFile.h"
#include "OtherWindowSaving.h"
#include "PendingBatch.h"
#include "StateFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray oldContent = "1;1;Белый;Старый;Атлант;1;1;1;1;\r\n";
const QByteArray batch = "2;2;Серый;Новый;LG;2;2;2;2;\r\n3;3;Чёрный;Новый;Sony;3;3;3;3;\r\n";
const QByteArray foreign = "9;9;Чужой;Строка;Shell;0;0;0;0;\r\n";

// The state folder of these tests: journals that cannot go beside the
// files go here, never into the user's real one.
class StateFolder {
public:
    StateFolder() { qputenv("XDG_STATE_HOME", QFile::encodeName(dir_.path())); }
    ~StateFolder() { qunsetenv("XDG_STATE_HOME"); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// A recovery file's path in the state folder of the test, as a window's
// save names it in its journals.
QString recoveryNote() {
    const QString folder = programStateFolder() + QStringLiteral("/0123456789abcdef");
    EXPECT_EQ(makePrivateStateFolder(folder), 0);
    return folder + QStringLiteral("/42-1-abc.pending");
}

JournalEntry entryFor(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    JournalEntry entry;
    entry.category = 0;
    entry.filePath = QFileInfo(path).absoluteFilePath();
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    entry.oldSize = info.st_size;
    entry.records = 2;
    entry.note = recoveryNote();
    entry.batch = batch;
    return entry;
}

QStringList journalsIn(const QString& folder) {
    QStringList found;
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        if (name.endsWith(QStringLiteral(".journal")))
            found << name;
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        found << journalsIn(dir.filePath(sub));
    return found;
}

// How a crash left the file: what it holds after the old bytes, when the
// journal was already on the disk.
struct CrashCase {
    const char* name;
    QByteArray fileAfterCrash; // the whole file as the crash left it
    bool replaced = false;     // a new file under the same name since
    bool tornJournal = false;  // the crash came while the journal was written
    QByteArray expected;       // the file once settled
    bool keptBatch = false;
    bool cutBack = false;
    JournalNote::Kind note = JournalNote::Kind::NothingWritten; // what settling says it did
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class Settling : public ::testing::TestWithParam<CrashCase> {};

TEST_P(Settling, LeavesTheFileOldOrCompleteAndNoJournal) {
    const CrashCase& c = GetParam();
    StateFolder state;
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    dir.write(0, oldContent);
    const JournalEntry entry = entryFor(dir.name(0));
    const QString journal = writeJournal(dir.name(0), entry);
    EXPECT_EQ(QFileInfo(journal).dir(), QDir(dir.path())) << "beside its file";
    if (c.tornJournal) {
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(file.size() - 5));
    }
    if (c.replaced) {
        // A new file renamed over the old one, which stays alive under
        // another name, so that its inode cannot be reused.
        const QString kept = dir.path() + "/kept", fresh = dir.path() + "/fresh";
        ASSERT_EQ(::link(QFile::encodeName(dir.name(0)), QFile::encodeName(kept)), 0);
        CategoryDirectory::writeFile(fresh, c.fileAfterCrash);
        ASSERT_EQ(::rename(QFile::encodeName(fresh), QFile::encodeName(dir.name(0))), 0);
    } else {
        dir.write(0, c.fileAfterCrash);
    }

    const std::vector<SettledJournal> settled = settleLeftoverJournals(dir.names());
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].category, 0);
    EXPECT_EQ(settled[0].keptBatch, c.keptBatch);
    EXPECT_EQ(settled[0].cutBack, c.cutBack);
    EXPECT_EQ(settled[0].fileName, QFileInfo(dir.name(0)).absoluteFilePath());
    ASSERT_EQ(settled[0].notes.size(), 1u);
    EXPECT_EQ(settled[0].notes[0].kind, c.note) << technicalText(settled[0].notes[0]).toStdString();
    if (!c.tornJournal) {
        EXPECT_EQ(settled[0].note, recoveryNote());
        EXPECT_EQ(settled[0].records, 2u);
    }
    EXPECT_EQ(dir.read(0), c.expected);
    EXPECT_TRUE(journalsIn(dir.path()).isEmpty());
    EXPECT_TRUE(settleLeftoverJournals(dir.names()).empty()) << "settled once only";
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, Settling,
    ::testing::Values(
        CrashCase{"NothingAppended", oldContent, false, false, oldContent, false, false,
                  JournalNote::Kind::NothingWritten},
        CrashCase{"HalfALineAppended", oldContent + batch.left(17), false, false, oldContent, false,
                  true, JournalNote::Kind::BatchCutBack},
        CrashCase{"OneLineOfTwoAppended", oldContent + batch.left(batch.indexOf('\n') + 1), false,
                  false, oldContent, false, true, JournalNote::Kind::BatchCutBack},
        CrashCase{"WholeBatchAppended", oldContent + batch, false, false, oldContent + batch, true,
                  false, JournalNote::Kind::BatchKept},
        CrashCase{"WholeBatchAndALineAppendedAfterIt", oldContent + batch + foreign, false, false,
                  oldContent + batch + foreign, true, false, JournalNote::Kind::BatchKept},
        CrashCase{"FileCutShorterByAnotherProgram", oldContent.left(10), false, false,
                  oldContent.left(10), false, false, JournalNote::Kind::ChangedByOther},
        CrashCase{"OtherBytesAfterTheOldEnd", oldContent + foreign, false, false,
                  oldContent + foreign, false, false, JournalNote::Kind::ChangedByOther},
        CrashCase{"FileReplacedSince", oldContent + batch.left(17), true, false,
                  oldContent + batch.left(17), false, false, JournalNote::Kind::FileReplaced},
        CrashCase{"JournalTornWhileWritten", oldContent, false, true, oldContent, false, false,
                  JournalNote::Kind::NothingWritten}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettlingOnLoad, AJournalInTheStateFolderIsSettledByTheNextLoad) {
    StateFolder state;
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    dir.write(0, oldContent);
    // As a save into a folder that takes no new files leaves it.
    JournalEntry entry = entryFor(dir.name(0));
    const QByteArray hash =
        QCryptographicHash::hash(QFileInfo(dir.name(0)).canonicalFilePath().toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex();
    const QString journal = state.path() + "/ru.applianceshop.Records/journals/" +
                            QString::fromLatin1(hash) + ".journal";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(journal).absolutePath()));
    // Written beside the file, then moved where the fallback puts it.
    ASSERT_TRUE(QFile::rename(writeJournal(dir.name(0), entry), journal));
    dir.write(0, oldContent + batch.left(30));

    LoadSummary summary;
    const Objects loaded = loadIntoStore(dir.names(), &summary);
    EXPECT_EQ(loaded.size(0), 1u);
    EXPECT_EQ(summary.files[0].shortLines, 0u);
    ASSERT_EQ(summary.settled.size(), 1u);
    EXPECT_TRUE(summary.settled.front().cutBack);
    ASSERT_EQ(summary.settled.front().notes.size(), 1u);
    EXPECT_EQ(summary.settled.front().notes[0].kind, JournalNote::Kind::BatchCutBack);
    EXPECT_EQ(summary.settled.front().notes[0].records, 2u);
    EXPECT_EQ(dir.read(0), oldContent);
    EXPECT_FALSE(QFileInfo::exists(journal));
}

TEST(SaveLock, ASaveWaitsForAnotherWindowsSaveAndSaysWhy) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    dir.write(0, oldContent);
    Objects store;
    store.deliv.pushPending(Delivery(5, 5, "Красный", "Плита", "Gefest", 5, 5, 5, 5));
    const QByteArray line = pendingLines(store.deliv);

    // The other window has the folder open, as its open-folder file says.
    const FolderPresence presence(dir.path());
    OtherWindowSaving other(dir.name(0), {}, foreign, 700);
    std::vector<std::optional<WorkWait>> statuses;
    const WorkControl control{
        {}, {}, [&](const std::optional<WorkWait>& wait) { statuses.push_back(wait); }};
    savePending(store, dir.names(), control);
    EXPECT_EQ(other.finish(), 0);

    // The other window's line went in first, whole, and ours after it.
    EXPECT_EQ(dir.read(0), oldContent + foreign + line);
    EXPECT_EQ(store.pendingCount(), 0u);
    ASSERT_EQ(statuses.size(), 2u);
    ASSERT_TRUE(statuses[0].has_value());
    const WorkWait& wait = *statuses[0];
    EXPECT_EQ(wait.kind, WorkWait::Kind::FileLock);
    EXPECT_EQ(wait.file, QStringLiteral("Delivery.txt"));
    EXPECT_TRUE(wait.holderKnown);
    EXPECT_EQ(wait.holderUser, windowHoldingFolder(dir.path()).value_or(OtherWindow{}).user);
    EXPECT_EQ(wait.holderHost, QSysInfo::machineHostName());
    EXPECT_FALSE(statuses[1].has_value()) << "the wait is over once the lock is granted";
}

TEST(SaveLock, ASaveWaitingForTheLockCanBeCancelled) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    dir.write(0, oldContent);
    Objects store;
    store.deliv.pushPending(Delivery(5, 5, "Красный", "Плита", "Gefest", 5, 5, 5, 5));

    OtherWindowSaving other(dir.name(0), {}, foreign, 3000);
    std::stop_source stop;
    std::atomic<bool> waiting{false};
    const WorkControl control{{}, stop.get_token(), [&](const std::optional<WorkWait>& wait) {
                                  if (wait) {
                                      waiting = true;
                                      waiting.notify_one();
                                  }
                              }};
    std::jthread canceller([&] {
        waiting.wait(false);
        stop.request_stop();
    });
    EXPECT_THROW(savePending(store, dir.names(), control), WorkCancelled);
    EXPECT_EQ(store.pendingCount(), 1u);
    EXPECT_EQ(dir.read(0), oldContent) << "the cancelled save wrote nothing";
    EXPECT_EQ(other.finish(), 0);
}

} // namespace

namespace {

// The window notes in its recovery file which batch a save is about to
// append and where, so that a start can find it in the file later: what
// the save says must be exactly where the batch went.
TEST(SaveBatch, IsAnnouncedWithWhereItGoesBeforeItGoesIn) {
    StateFolder state;
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    dir.write(0, oldContent);
    Objects store;
    pushPendingBatch(store, 3, 10);
    struct Announced {
        int category;
        qint64 offset;
        QByteArray batch;
        std::size_t records;
        bool fileHeldIt; // already in the file when announced
    };
    std::vector<Announced> announced;
    SaveOptions options;
    options.beforeAppend = [&](int k, qint64 offset, const QByteArray& batch, std::size_t n) {
        announced.push_back({k, offset, batch, n, dir.read(k).mid(offset) == batch});
    };
    savePending(store, dir.names(), {}, options);
    ASSERT_EQ(announced.size(), std::size_t(CategoryCount));
    for (const Announced& a : announced) {
        SCOPED_TRACE(a.category);
        EXPECT_EQ(a.records, 3u);
        EXPECT_FALSE(a.fileHeldIt) << "announced before it goes in";
        EXPECT_EQ(dir.read(a.category).mid(a.offset, a.batch.size()), a.batch);
        EXPECT_EQ(a.offset, a.category == 0 ? oldContent.size() : 0);
    }
}

} // namespace
