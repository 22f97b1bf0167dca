// The save on real file systems, where appending in place is what keeps a
// shared folder working: another user's save must leave each file's owner,
// group, mode, ACL, inode and links as they were; a folder that lets the
// saver write its files but not create new ones, append-only files and a
// disk without a free inode must still take the new lines, the journal going
// to the state folder where it cannot go beside the file; and a working
// folder that is gone must fail naming it, with every record kept pending.
//
// Users, groups, loop mounts and file attributes need root; each case says
// why it skips where the machine cannot. Mounts are made in a mount namespace
// of the test's own, so they vanish with the process even when it dies.

#include "CategoryDirectory.h"
#include "FileSystemImage.h"
#include "PendingBatch.h"
#include "TestAccounts.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <random>
#include <sstream>

namespace {

using fsimage::ChildReport;
using fsimage::inChild;
using fsimage::LoopMount;
using fsimage::runTool;

const char* const oldLines[CategoryCount] = {
    "1;1;Red;Old;Mark;1;1;1;1;\r\n2;2;Red;Old;Mark;2;2;2;2;\r\n",
    "2;2;Red;Old;Mark;2;2;2;\r\n",
    "3;3;Red;Old;Mark;3;3;3;3;Old;\r\n",
    "4;4;Red;Old;Mark;4;4;4;4;Old;\r\n",
    "5;5;Red;Old;Mark;5;Old;5;5\r\n",
    "6;6;Red;Old;Mark;6;Old;6;6\r\n",
};
constexpr int repair = CategoryTraits<Repair>::index;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// What one save did, as a child process reports it to the test.
struct SaveReport {
    bool failed = false;
    std::string message;
    std::array<std::size_t, CategoryCount> written{};
    std::array<std::size_t, CategoryCount> pending{};
    // Journals that existed when the new lines were on the disk (the save's
    // whenDurable moment): beside the category files, and in the state folder.
    int journalsBeside = -1;
    int journalsInState = -1;

    QByteArray encode() const {
        std::ostringstream out;
        out << failed << ' ' << journalsBeside << ' ' << journalsInState;
        for (int k = 0; k < CategoryCount; ++k)
            out << ' ' << written[k] << ' ' << pending[k];
        out << '\n' << message;
        return QByteArray::fromStdString(out.str());
    }
    static SaveReport decode(const QByteArray& bytes) {
        SaveReport r;
        const qsizetype end = bytes.indexOf('\n');
        std::istringstream in(bytes.left(end).toStdString());
        in >> r.failed >> r.journalsBeside >> r.journalsInState;
        for (int k = 0; k < CategoryCount; ++k)
            in >> r.written[k] >> r.pending[k];
        if (!in || end < 0)
            r.message = "unreadable report: " + bytes.toStdString();
        else
            r.message = bytes.mid(end + 1).toStdString();
        return r;
    }
};

QString journalFolderIn(const QString& stateHome) {
    return stateHome + "/ru.applianceshop.Records/journals";
}

int countJournals(const QString& folder) {
    return int(
        QDir(folder).entryList({"*.journal"}, QDir::Files | QDir::Hidden | QDir::System).size());
}

// Saves what `store` holds into `names` (all in `folder`) with the state
// folder under `stateHome`, and says what happened.
SaveReport saveAndReport(Objects& store, const CategoryFileNames& names, const QString& folder,
                         const QString& stateHome) {
    qputenv("XDG_STATE_HOME", native(stateHome));
    SaveReport report;
    SaveOptions options;
    options.whenDurable = [&](const std::array<std::size_t, CategoryCount>&) {
        report.journalsBeside = countJournals(folder);
        report.journalsInState = countJournals(journalFolderIn(stateHome));
    };
    try {
        const SaveSummary summary = savePending(store, names, {}, options);
        report.written = summary.written;
    } catch (const SaveError& e) {
        report.failed = true;
        report.message = e.what();
        report.written = e.summary.written;
    }
    for (int k = 0; k < CategoryCount; ++k)
        report.pending[k] = store.pendingCount(k);
    return report;
}

CategoryFileNames namesIn(const QString& folder) {
    CategoryFileNames names = defaultCategoryFileNames();
    for (QString& name : names)
        name = folder + u'/' + name;
    return names;
}

// The pending lines of the batch `count` records per category numbered from
// `seed`, as a save appends them.
std::array<QByteArray, CategoryCount> batchLines(int count, int seed) {
    Objects store;
    pushPendingBatch(store, count, 30, seed);
    return pendingBytes(store);
}

QByteArray readAll(const QString& path) { return CategoryDirectory::readFile(path); }

void writeOldFile(const QString& path, int k) { CategoryDirectory::writeFile(path, oldLines[k]); }

// Everything in a folder, hidden entries too.
QStringList entriesOf(const QString& folder) {
    QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return entries;
}

std::function<std::string()> withStateFolder(const QString& stateHome) {
    return [=] {
        qputenv("XDG_STATE_HOME", native(stateHome));
        return std::string();
    };
}

// A file's identity and access, as another user's save must leave them.
struct FileIdentity {
    ino_t inode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    QByteArray acl; // getfacl's entries

    bool operator==(const FileIdentity&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileIdentity& id) {
    return out << "inode " << id.inode << ", owner " << id.owner << ':' << id.group << ", mode "
               << std::oct << id.mode << std::dec << ", links " << id.links << ", ACL\n"
               << id.acl.toStdString();
}

FileIdentity identityOf(const QString& path) {
    FileIdentity id;
    struct stat info {};
    if (::stat(native(path).constData(), &info) != 0)
        return id;
    id.inode = info.st_ino;
    id.owner = info.st_uid;
    id.group = info.st_gid;
    id.mode = info.st_mode;
    id.links = info.st_nlink;
    const auto acl = runTool("getfacl", {"--numeric", "--omit-header", "--absolute-names", path});
    id.acl = acl.exitCode == 0 ? acl.out : "getfacl failed: " + acl.err;
    return id;
}

std::size_t loadedRecords(const Objects& store, int k) { return store.size(k); }

int countLines(const QByteArray& bytes) { return int(bytes.count('\n')); }

// A scratch ext4 file system, loop-mounted at `at`; the reason when the
// machine cannot have one.
std::optional<std::string> mountScratchExt4(LoopMount& mount, const QString& image,
                                            const QString& at, int megabytes,
                                            const QStringList& mkfsOptions = {}) {
    if (!isRoot())
        return std::string("loop mounts need root");
    if (!fsimage::enterPrivateMountNamespace())
        return std::string("mounting is not permitted here (no private mount namespace)");
    if (!QDir().mkpath(at))
        return "cannot make " + at.toStdString();
    if (auto failed = fsimage::makeExt4Image(image, megabytes, mkfsOptions))
        return failed;
    return mount.mount(image, at);
}

class FileSystemSave : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        base_ = temp_.path();
        stateHome_ = base_ + "/state";
    }
    void TearDown() override { qunsetenv("XDG_STATE_HOME"); }

    QTemporaryDir temp_{QDir::tempPath() + "/fs-save-XXXXXX"};
    QString base_;
    QString stateHome_;
};

TEST_F(FileSystemSave, AnotherUsersSaveKeepsOwnerGroupModeAclInodeAndLinks) {
    if (!isRoot())
        GTEST_SKIP() << "making users and groups and becoming them needs root";
    TestAccounts accounts;
    TestAccounts::Account alice, bob;
    if (auto failed = accounts.makeGroup("shop"))
        GTEST_SKIP() << "cannot make a test group here: " << *failed;
    if (auto failed = accounts.makeUser("alice", alice))
        GTEST_SKIP() << "cannot make a test user here: " << *failed;
    if (auto failed = accounts.makeUser("bob", bob))
        GTEST_SKIP() << "cannot make a test user here: " << *failed;
    const gid_t shop = accounts.groupId();

    // A group-shared folder, as a shop sets one up for its operators: files
    // alice:shop 0660 in a setgid folder; one file that bob may write only
    // through an ACL entry, one with a second name in another folder. (A
    // symbolic link in a file's place is refused: SharedFolderTest.)
    ASSERT_EQ(::chmod(native(base_).constData(), 0755), 0);
    const QString shared = base_ + "/shared", archive = base_ + "/archive";
    for (const QString& folder : {shared, archive}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(native(folder).constData(), 0, shop), 0);
        ASSERT_EQ(::chmod(native(folder).constData(), 02770), 0);
    }
    const CategoryFileNames names = namesIn(shared);
    const int aclOnly = CategoryTraits<NotDelivery>::index;
    const int hardLinked = CategoryTraits<Discount>::index;
    const QString secondName = archive + "/discount-copy.txt";
    for (int k = 0; k < CategoryCount; ++k) {
        const QString& file = names[k];
        writeOldFile(file, k);
        ASSERT_EQ(::chown(native(file).constData(), alice.uid, shop), 0);
        ASSERT_EQ(::chmod(native(file).constData(), k == aclOnly ? 0640 : 0660), 0);
    }
    const auto acl = runTool("setfacl", {"-m", QString("u:%1:rw").arg(bob.uid), names[aclOnly]});
    if (acl.exitCode != 0)
        GTEST_SKIP() << "setfacl cannot set an ACL entry here: " << fsimage::describe(acl);
    ASSERT_EQ(::link(native(names[hardLinked]).constData(), native(secondName).constData()), 0);

    std::array<FileIdentity, CategoryCount> before;
    for (int k = 0; k < CategoryCount; ++k)
        before[k] = identityOf(names[k]);
    EXPECT_NE(before[aclOnly].acl.indexOf(QString("user:%1:rw-").arg(bob.uid).toUtf8()), -1)
        << before[aclOnly];
    EXPECT_EQ(before[hardLinked].links, 2u);
    const QStringList entriesBefore = entriesOf(shared);

    const auto saveAs = [&](const TestAccounts::Account& who, int seed, bool loadFirst) {
        const QString stateHome = base_ + "/state-" + QString::fromStdString(who.name);
        EXPECT_TRUE(QDir().mkpath(stateHome));
        EXPECT_EQ(::chown(native(stateHome).constData(), who.uid, who.gid), 0);
        return inChild(becoming(who, {shop}, stateHome), [&] {
            QByteArray loaded;
            if (loadFirst) {
                const Objects store = loadIntoStore(names);
                for (int k = 0; k < CategoryCount; ++k)
                    loaded += QByteArray::number(qulonglong(loadedRecords(store, k))) + ' ';
            }
            Objects store;
            pushPendingBatch(store, 200, 30, seed);
            return loaded + '\n' + saveAndReport(store, names, shared, stateHome).encode();
        });
    };
    const auto reportOf = [](const ChildReport& child) {
        const qsizetype end = child.text.indexOf('\n');
        return std::make_pair(child.text.left(end).trimmed(),
                              SaveReport::decode(child.text.mid(end + 1)));
    };
    const auto expectSaved = [&](const ChildReport& child, const char* who) {
        ASSERT_TRUE(child.exitedWith(0)) << who << ": " << child.status << " " << child.text.data();
        const SaveReport report = reportOf(child).second;
        EXPECT_FALSE(report.failed) << who << ": " << report.message;
        for (int k = 0; k < CategoryCount; ++k) {
            EXPECT_EQ(report.written[k], 200u) << who << ", category " << k;
            EXPECT_EQ(report.pending[k], 0u) << who << ", category " << k;
        }
        // Anyone who may save into the folder may put the journal beside
        // the file, where any other saver settles it.
        EXPECT_EQ(report.journalsBeside, CategoryCount) << who;
        EXPECT_EQ(report.journalsInState, 0) << who;
    };
    const auto expectAsBefore = [&](const char* after) {
        for (int k = 0; k < CategoryCount; ++k)
            EXPECT_EQ(identityOf(names[k]), before[k]) << after << ": " << names[k].toStdString();
        EXPECT_EQ(entriesOf(shared), entriesBefore) << after << ": files left or gone";
    };

    // Bob saves into alice's files.
    const auto bobLines = batchLines(200, 0);
    expectSaved(saveAs(bob, 0, false), "bob");
    expectAsBefore("after bob's save");
    for (int k = 0; k < CategoryCount; ++k)
        EXPECT_EQ(readAll(names[k]), oldLines[k] + bobLines[k]) << names[k].toStdString();
    EXPECT_EQ(readAll(secondName), readAll(names[hardLinked]));

    // Alice loads everything, bob's lines too, and saves in turn.
    const auto aliceLines = batchLines(200, 1000);
    const ChildReport aliceSave = saveAs(alice, 1000, true);
    expectSaved(aliceSave, "alice");
    QByteArray expectedCounts;
    for (const char* old : oldLines)
        expectedCounts += QByteArray::number(countLines(old) + 200) + ' ';
    EXPECT_EQ(reportOf(aliceSave).first, expectedCounts.trimmed());
    expectAsBefore("after alice's save");
    for (int k = 0; k < CategoryCount; ++k)
        EXPECT_EQ(readAll(names[k]), oldLines[k] + bobLines[k] + aliceLines[k]);
    EXPECT_EQ(readAll(secondName), readAll(names[hardLinked]));
}

// A folder the saver may not create files in, with files it may write.
struct ReadOnlyFolderCase {
    const char* name;
    bool immutableFolder; // root, in a folder made immutable on ext4; else another user
};

void PrintTo(const ReadOnlyFolderCase& c, std::ostream* out) { *out << c.name; }

class ReadOnlyFolder : public FileSystemSave,
                       public ::testing::WithParamInterface<ReadOnlyFolderCase> {};

TEST_P(ReadOnlyFolder, ExistingFilesGetTheirLinesAndTheJournalGoesToTheStateFolder) {
    if (!isRoot())
        GTEST_SKIP() << "needs root: to become another user, or to make a folder immutable";
    const bool immutable = GetParam().immutableFolder;
    TestAccounts accounts;
    TestAccounts::Account saver;
    LoopMount disk;
    QString folder;
    if (immutable) {
        if (auto failed = mountScratchExt4(disk, base_ + "/disk.img", base_ + "/disk", 32))
            GTEST_SKIP() << "no ext4 image to make a folder immutable on: " << *failed;
        folder = base_ + "/disk/records";
    } else {
        if (auto failed = accounts.makeUser("saver", saver))
            GTEST_SKIP() << "cannot make a test user here: " << *failed;
        ASSERT_EQ(::chmod(native(base_).constData(), 0755), 0);
        folder = base_ + "/records"; // root's, 0755: the saver may not create files
    }
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(native(folder).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(stateHome_));
    const CategoryFileNames names = namesIn(folder);
    for (int k = 0; k < CategoryCount; ++k) {
        if (k == repair)
            continue; // missing: the save cannot create it
        writeOldFile(names[k], k);
        if (!immutable) {
            ASSERT_EQ(::chown(native(names[k]).constData(), saver.uid, saver.gid), 0);
        }
    }
    if (!immutable) {
        ASSERT_EQ(::chown(native(stateHome_).constData(), saver.uid, saver.gid), 0);
    }
    const QStringList entriesBefore = entriesOf(folder);

    struct Unfreeze {
        QString folder;
        ~Unfreeze() {
            if (!folder.isEmpty())
                runTool("chattr", {"-i", folder});
        }
    } unfreeze;
    if (immutable) {
        const auto frozen = runTool("chattr", {"+i", folder});
        if (frozen.exitCode != 0)
            GTEST_SKIP() << "chattr +i does not work here: " << fsimage::describe(frozen);
        unfreeze.folder = folder;
        // Root may not create in it either, which is the point.
        ASSERT_FALSE(QFile(folder + "/probe").open(QIODevice::WriteOnly));
    }

    const auto lines = batchLines(50, 0);
    const ChildReport child =
        inChild(immutable ? withStateFolder(stateHome_) : becoming(saver, {}, stateHome_), [&] {
            Objects store;
            pushPendingBatch(store, 50, 30, 0);
            return saveAndReport(store, names, folder, stateHome_).encode();
        });
    ASSERT_TRUE(child.exitedWith(0)) << child.status << " " << child.text.data();
    const SaveReport report = SaveReport::decode(child.text);

    // The missing file fails, naming itself and so its folder; its records
    // stay pending. The others are saved.
    ASSERT_TRUE(report.failed);
    EXPECT_NE(report.message.find(native(names[repair]).toStdString()), std::string::npos)
        << report.message;
    // what() gives each failure's kind and file.
    EXPECT_NE(report.message.find(std::string(kindName(FileFailure::Kind::SaveFailed)) + ": " +
                                  native(names[repair]).toStdString()),
              std::string::npos)
        << report.message;
    for (int k = 0; k < CategoryCount; ++k) {
        EXPECT_EQ(report.written[k], k == repair ? 0u : 50u) << k;
        EXPECT_EQ(report.pending[k], k == repair ? 50u : 0u) << k;
        if (k != repair) {
            EXPECT_EQ(readAll(names[k]), oldLines[k] + lines[k]) << names[k].toStdString();
        }
    }
    // Each saved file's journal could not go beside it.
    EXPECT_EQ(report.journalsBeside, 0);
    EXPECT_EQ(report.journalsInState, CategoryCount - 1);
    EXPECT_EQ(countJournals(journalFolderIn(stateHome_)), 0) << "journals left behind";
    EXPECT_EQ(entriesOf(folder), entriesBefore);
    EXPECT_FALSE(QFileInfo::exists(names[repair]));
}

INSTANTIATE_TEST_SUITE_P(, ReadOnlyFolder,
                         ::testing::Values(ReadOnlyFolderCase{"OtherUsersFolder", false},
                                           ReadOnlyFolderCase{"ImmutableFolderOnExt4", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSystemSave, AppendOnlyFilesGetTheirLines) {
    LoopMount disk;
    if (auto failed = mountScratchExt4(disk, base_ + "/disk.img", base_ + "/disk", 32))
        GTEST_SKIP() << "no ext4 image for append-only files: " << *failed;
    const QString folder = base_ + "/disk/records";
    ASSERT_TRUE(QDir().mkpath(folder));
    const CategoryFileNames names = namesIn(folder);
    struct Unprotect {
        QStringList files;
        ~Unprotect() {
            if (!files.isEmpty())
                runTool("chattr", QStringList{"-a"} + files);
        }
    } unprotect;
    for (int k = 0; k < CategoryCount; ++k)
        writeOldFile(names[k], k);
    const auto protect =
        runTool("chattr", QStringList{"+a"} + QStringList(names.begin(), names.end()));
    if (protect.exitCode != 0)
        GTEST_SKIP() << "chattr +a does not work here: " << fsimage::describe(protect);
    unprotect.files = QStringList(names.begin(), names.end());
    // The attribute holds: a write that is not an append is refused.
    ASSERT_EQ(::open(native(names[0]).constData(), O_WRONLY | O_CLOEXEC), -1);
    ASSERT_EQ(errno, EPERM);

    std::array<QByteArray, CategoryCount> expected;
    for (int k = 0; k < CategoryCount; ++k)
        expected[k] = oldLines[k];
    for (int round = 0; round < 2; ++round) {
        Objects store;
        pushPendingBatch(store, 100, 30, round * 100);
        const auto lines = pendingBytes(store);
        const SaveReport report = saveAndReport(store, names, folder, stateHome_);
        ASSERT_FALSE(report.failed) << report.message;
        EXPECT_EQ(report.journalsBeside, CategoryCount);
        for (int k = 0; k < CategoryCount; ++k) {
            expected[k] += lines[k];
            EXPECT_EQ(report.written[k], 100u);
            EXPECT_EQ(readAll(names[k]), expected[k]) << "save " << round << ", " << k;
            const int fd = ::open(native(names[k]).constData(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            EXPECT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
            EXPECT_TRUE(flags & FS_APPEND_FL) << names[k].toStdString() << " lost append-only";
            ::close(fd);
        }
        EXPECT_EQ(countJournals(folder), 0);
    }
    // A load reads them back whole.
    const Objects loaded = loadIntoStore(names);
    for (int k = 0; k < CategoryCount; ++k)
        EXPECT_EQ(loadedRecords(loaded, k), std::size_t(countLines(expected[k])));
}

TEST_F(FileSystemSave, NoFreeInodeStillTakesTheLinesOfExistingFiles) {
    LoopMount disk;
    // As few inodes as mkfs.ext4 allows on a small image, and room to spare
    // for the lines.
    if (auto failed = mountScratchExt4(disk, base_ + "/disk.img", base_ + "/disk", 16,
                                       {"-N", "64", "-b", "4096"}))
        GTEST_SKIP() << "no ext4 image without free inodes: " << *failed;
    const QString folder = base_ + "/disk/records";
    ASSERT_TRUE(QDir().mkpath(folder));
    const CategoryFileNames names = namesIn(folder);
    for (int k = 0; k < CategoryCount; ++k) {
        if (k != repair)
            writeOldFile(names[k], k);
    }
    // Empty files take the remaining inodes, until one more cannot be made.
    const QString filler = base_ + "/disk/filler";
    ASSERT_TRUE(QDir().mkpath(filler));
    int made = 0, error = 0;
    for (; made < 100000; ++made) {
        const int fd = ::open(native(filler + "/" + QString::number(made)).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = errno;
            break;
        }
        ::close(fd);
    }
    ASSERT_EQ(error, ENOSPC) << "filled " << made << " inodes";
    ASSERT_FALSE(QFile(folder + "/.probe").open(QIODevice::WriteOnly));
    const QStringList entriesBefore = entriesOf(folder);

    Objects store;
    pushPendingBatch(store, 100, 30);
    const auto lines = pendingBytes(store);
    const SaveReport report = saveAndReport(store, names, folder, stateHome_);
    // Only the missing file, which needs an inode, fails.
    ASSERT_TRUE(report.failed);
    EXPECT_NE(report.message.find(native(names[repair]).toStdString()), std::string::npos)
        << report.message;
    for (int k = 0; k < CategoryCount; ++k) {
        EXPECT_EQ(report.written[k], k == repair ? 0u : 100u) << k;
        EXPECT_EQ(report.pending[k], k == repair ? 100u : 0u) << k;
        if (k != repair) {
            EXPECT_EQ(readAll(names[k]), oldLines[k] + lines[k]) << names[k].toStdString();
        }
    }
    EXPECT_EQ(report.journalsBeside, 0);
    EXPECT_EQ(report.journalsInState, CategoryCount - 1);
    EXPECT_EQ(countJournals(journalFolderIn(stateHome_)), 0);
    EXPECT_EQ(entriesOf(folder), entriesBefore);
}

// The working folder removed while records are pending.
struct GoneFolderCase {
    const char* name;
    bool relativeNames; // as the program has them: relative to its working directory
};

void PrintTo(const GoneFolderCase& c, std::ostream* out) { *out << c.name; }

class GoneFolder : public FileSystemSave, public ::testing::WithParamInterface<GoneFolderCase> {};

TEST_P(GoneFolder, SaveFailsNamingTheFolderAndKeepsEveryRecord) {
    const QString folder = base_ + "/work";
    ASSERT_TRUE(QDir().mkpath(folder));
    const CategoryFileNames absolute = namesIn(folder);
    for (int k = 0; k < CategoryCount; ++k)
        writeOldFile(absolute[k], k);
    const bool relative = GetParam().relativeNames;

    // In a child, which may change its working directory.
    const ChildReport child = inChild(withStateFolder(stateHome_), [&] {
        if (relative && ::chdir(native(folder).constData()) != 0)
            return QByteArray("chdir failed");
        Objects store;
        pushPendingBatch(store, 20, 30);
        // Gone with everything in it, while the window still shows the
        // records as pending.
        if (!QDir(folder).removeRecursively())
            return QByteArray("cannot remove the folder");
        return saveAndReport(store, relative ? defaultCategoryFileNames() : absolute, folder,
                             stateHome_)
            .encode();
    });
    ASSERT_TRUE(child.exitedWith(0)) << child.status << " " << child.text.data();
    const SaveReport report = SaveReport::decode(child.text);
    ASSERT_TRUE(report.failed);
    // what() gives each failure's kind, file, and the folder it misses.
    const std::string missing = " (" + native(folder).toStdString() + ")";
    for (int k = 0; k < CategoryCount; ++k) {
        EXPECT_NE(report.message.find(native(absolute[k]).toStdString()), std::string::npos)
            << report.message;
        EXPECT_EQ(report.written[k], 0u);
        EXPECT_EQ(report.pending[k], 20u);
    }
    EXPECT_NE(report.message.find(missing), std::string::npos) << report.message;
    EXPECT_NE(report.message.find(kindName(FileFailure::Kind::SaveFolderMissing)),
              std::string::npos)
        << report.message;
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the save made the folder again";
}

INSTANTIATE_TEST_SUITE_P(, GoneFolder,
                         ::testing::Values(GoneFolderCase{"AbsoluteNames", false},
                                           GoneFolderCase{"RelativeToTheWorkingDirectory", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
