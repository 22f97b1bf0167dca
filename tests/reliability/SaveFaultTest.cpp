// The save command when the file system fails it for real: a full disk, a
// file size limit and a directory where a category file should be. Each
// failure must name the file, leave every file as it was, keep the records
// pending, and let a later save write them exactly once.
//
// Mounts are made in a mount namespace of the test's own, so they vanish
// with the process even when it dies. Category files never point at device
// nodes here.

#include "CategoryDirectory.h"
#include "PendingBatch.h"

#include <QDir>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether this process may mount: root with the capability, and a private
// mount namespace to do it in.
bool enterPrivateMountNamespace() {
    static const bool allowed = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return false;
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return allowed;
}

const char* oldLines[CategoryCount] = {
    "1;1;Red;Old;Mark;1;1;1;1;\r\n",
    "2;2;Red;Old;Mark;2;2;2;\r\n",
    "3;3;Red;Old;Mark;3;3;3;3;Old;\r\n",
    "4;4;Red;Old;Mark;4;4;4;4;Old", // no line end: the save adds one first
    "5;5;Red;Old;Mark;5;Old;5;5\r\n",
    nullptr, // Repair.txt does not exist yet
};

class SaveFault : public ::testing::Test {
protected:
    // The category files with their old lines, in `dir`.
    void writeOldFiles(const CategoryDirectory& dir) {
        for (int k = 0; k < CategoryCount; ++k) {
            if (oldLines[k])
                dir.write(k, oldLines[k]);
            old_[k] = dir.read(k);
        }
    }

    void expectFileAsBefore(const CategoryDirectory& dir, int k) {
        EXPECT_EQ(dir.read(k), old_[k]) << dir.name(k).toStdString();
    }

    // What a successful save must leave: the old bytes, a line end where the
    // last old line had none, then every new line once.
    QByteArray savedContent(int k, const QByteArray& lines) const {
        if (old_[k] == "<missing>")
            return lines;
        return old_[k] + (old_[k].endsWith('\n') ? "" : "\r\n") + lines;
    }

    // Nothing but the category files (and what the test put there) is left.
    static void expectNoTemporaryFiles(const CategoryDirectory& dir) {
        const QStringList entries = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& entry : entries)
            EXPECT_TRUE(entry.endsWith(".txt")) << "left behind: " << entry.toStdString();
    }

    // A save that must fail for every category in `failing`.
    SaveError saveExpectingFailure(Objects& store, const CategoryDirectory& dir,
                                   const std::vector<int>& failing) {
        try {
            savePending(store, dir.names());
        } catch (const SaveError& e) {
            for (int k : failing) {
                EXPECT_NE(std::string(e.what()).find(dir.nativeName(k)), std::string::npos)
                    << "not named: " << dir.nativeName(k) << "\n"
                    << e.what();
                EXPECT_EQ(e.summary.written[k], 0u);
            }
            return e;
        }
        ADD_FAILURE() << "the save did not fail";
        return SaveError({}, {});
    }

    // After the fault is gone, one more save writes every record once.
    void expectLaterSaveWritesOnce(Objects& store, const CategoryDirectory& dir,
                                   const std::array<QByteArray, CategoryCount>& lines) {
        const SaveSummary summary = savePending(store, dir.names());
        EXPECT_EQ(store.pendingCount(), 0u);
        for (int k = 0; k < CategoryCount; ++k)
            EXPECT_EQ(dir.read(k), savedContent(k, lines[k])) << dir.name(k).toStdString();
        // And a save with nothing pending writes nothing more.
        EXPECT_EQ(savePending(store, dir.names()).total(), 0u);
        for (int k = 0; k < CategoryCount; ++k)
            EXPECT_EQ(dir.read(k), savedContent(k, lines[k]));
        (void)summary;
    }

    std::array<QByteArray, CategoryCount> old_;
};

TEST_F(SaveFault, FullDiskOnASmallTmpfs) {
    if (!enterPrivateMountNamespace())
        GTEST_SKIP() << "mounting is not permitted here; FileSizeLimit covers a full disk";
    CategoryDirectory outer;
    ASSERT_TRUE(outer.isValid());
    const QByteArray disk = QFile::encodeName(outer.path() + "/disk");
    ASSERT_EQ(::mkdir(disk, 0755), 0);
    ASSERT_EQ(::mount("tmpfs", disk, "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    // Unmounted after the directory on it is gone and before the one under it goes.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{disk};

    CategoryDirectory dir(QString::fromLocal8Bit(disk));
    ASSERT_TRUE(dir.isValid());
    writeOldFiles(dir);
    Objects store;
    pushPendingBatch(store, 1000, 300); // about 330 kB per category: none fits
    const auto lines = pendingBytes(store);

    saveExpectingFailure(store, dir, {0, 1, 2, 3, 4, 5});
    for (int k = 0; k < CategoryCount; ++k)
        expectFileAsBefore(dir, k);
    EXPECT_EQ(store.pendingCount(), 6000u);
    expectNoTemporaryFiles(dir);

    ASSERT_EQ(::mount(nullptr, disk, nullptr, MS_REMOUNT, "size=16m"), 0) << std::strerror(errno);
    expectLaterSaveWritesOnce(store, dir, lines);
}

TEST_F(SaveFault, FileSizeLimit) {
    // A full disk as a process limit: every write past the limit fails with
    // EFBIG instead of killing the process, once SIGXFSZ is ignored.
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    writeOldFiles(dir);
    Objects store;
    pushPendingBatch(store, 300, 300);
    const auto lines = pendingBytes(store);

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = rlim_t(64) * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    saveExpectingFailure(store, dir, {0, 1, 2, 3, 4, 5});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
    std::signal(SIGXFSZ, previousHandler);

    for (int k = 0; k < CategoryCount; ++k)
        expectFileAsBefore(dir, k);
    EXPECT_EQ(store.pendingCount(), 1800u);
    expectNoTemporaryFiles(dir);
    expectLaterSaveWritesOnce(store, dir, lines);
}

TEST_F(SaveFault, DirectoryInTheFilesPlace) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    const int gift = CategoryTraits<Gift>::index;
    writeOldFiles(dir);
    QFile::remove(dir.name(gift));
    ASSERT_EQ(::mkdir(dir.nativeName(gift).c_str(), 0755), 0);
    old_[gift] = "<missing>";
    Objects store;
    pushPendingBatch(store, 5, 20);
    const auto lines = pendingBytes(store);

    const SaveError error = saveExpectingFailure(store, dir, {gift});
    ASSERT_EQ(error.failures.size(), 1u) << error.what();
    EXPECT_EQ(error.failures[0].kind, FileFailure::Kind::SaveNotRegularFile) << error.what();
    EXPECT_EQ(error.failures[0].fileKind, mode_t(S_IFDIR)) << error.what();
    for (int k = 0; k < CategoryCount; ++k) {
        if (k == gift)
            continue;
        EXPECT_EQ(error.summary.written[k], 5u);
        EXPECT_EQ(dir.read(k), savedContent(k, lines[k]));
    }
    EXPECT_TRUE(QFileInfo(dir.name(gift)).isDir());
    EXPECT_EQ(store.pendingCount(gift), 5u);
    EXPECT_EQ(store.pendingCount(), 5u);

    ASSERT_EQ(::rmdir(dir.nativeName(gift).c_str()), 0);
    expectLaterSaveWritesOnce(store, dir, lines);
}

} // namespace
