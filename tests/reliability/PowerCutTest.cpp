// A power cut in the middle of a save and just after it, simulated on an ext4
// image: a child process saves a batch into category files on a loop-mounted
// image while the test takes copies of the image's backing file at moments
// spread over the save and after it. A copy holds exactly the writes the
// disk had completed at its moment, and nothing of what was still only in
// the page cache, as a disk does when the power goes. Each copy is then
// brought back as after a reboot: e2fsck replays its journal, debugfs reads
// the category files and the save's journals off it, and the copy is mounted
// again, under another device number, for the program's start-up settling.
// After that every category file must hold its old bytes or its old bytes
// with every new line, never part of a line nor a line twice, and no save
// journal may remain. A copy taken after the save reported success must hold
// every new line even before any settling.
//
// A copy is atomic: the image lives on a second ext4 file system that is
// frozen while it is read, which holds every write of the inner file
// system's loop device until the copy is done.

#include "CategoryDirectory.h"
#include "FileSystemImage.h"
#include "PendingBatch.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <iostream>
#include <linux/fs.h>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;
using fsimage::LoopMount;
using fsimage::runTool;

constexpr int batchRecords = 3000; // per category, about 1.3 MB in all
constexpr std::size_t batchTextLength = 40;

// Old lines in five files; the sixth file is missing, so that the save
// creates it and must flush the folder entry too.
const char* const oldLines[CategoryCount] = {
    "1;1;Red;Old;Mark;1;1;1;1;\r\n2;2;Red;Old;Mark;2;2;2;2;\r\n",
    "2;2;Red;Old;Mark;2;2;2;\r\n",
    "3;3;Red;Old;Mark;3;3;3;3;Old;\r\n",
    "4;4;Red;Old;Mark;4;4;4;4;Old", // no line end: the save adds one first
    "5;5;Red;Old;Mark;5;Old;5;5\r\n",
    nullptr,
};
constexpr const char* folderOnDisk = "/shop"; // on the image, where debugfs looks

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Flushes one file system, as a quiet moment before the power cut would.
void flushFileSystem(const QString& folder) {
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// Holds every write to a file system while it lives (FIFREEZE); reads go on.
class Frozen {
public:
    explicit Frozen(const QString& mountPoint)
        : fd_(::open(native(mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        frozen_ = fd_ >= 0 && ::ioctl(fd_, FIFREEZE, 0) == 0;
    }
    ~Frozen() {
        if (frozen_)
            ::ioctl(fd_, FITHAW, 0);
        if (fd_ >= 0)
            ::close(fd_);
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    bool ok() const { return frozen_; }

private:
    int fd_;
    bool frozen_ = false;
};

// Copies the data of a sparse file, leaving its holes as holes.
bool copySparse(const QString& from, const QString& to) {
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    struct stat info {};
    ok = ok && ::fstat(in, &info) == 0 && ::ftruncate(out, info.st_size) == 0;
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    while (ok && at < info.st_size) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0)
            break; // only a hole is left
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        for (off_t p = data; ok && p < hole;) {
            const ssize_t n =
                ::pread(in, buffer.data(), std::min<off_t>(hole - p, off_t(buffer.size())), p);
            ok = n > 0 && ::pwrite(out, buffer.data(), std::size_t(n), p) == n;
            p += n;
        }
        at = hole;
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    return ok;
}

struct Copy {
    QString image;
    bool afterSuccess = false; // taken after the save had reported success
    double at = 0;             // seconds after the save began
};

// The saver: a child that saves the batch into `names` and says when it
// begins ('B') and when the save has returned ('D', or 'F' and why).
struct Saver {
    pid_t pid = -1;
    int channel = -1;
};

Saver startSaver(const CategoryFileNames& names) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Objects store;
        pushPendingBatch(store, batchRecords, batchTextLength);
        if (::write(fds[1], "B", 1) != 1)
            ::_exit(3);
        try {
            savePending(store, names);
        } catch (const std::exception& e) {
            const std::string why = std::string("F") + e.what();
            (void)!::write(fds[1], why.data(), why.size());
            ::_exit(1);
        }
        (void)!::write(fds[1], "D", 1);
        ::_exit(store.pendingCount() == 0 ? 0 : 4);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// What the saver said so far; waits up to `timeout` for a word.
std::string hear(const Saver& saver, std::chrono::milliseconds timeout) {
    pollfd p{saver.channel, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) <= 0)
        return {};
    char buffer[4096];
    const ssize_t n = ::read(saver.channel, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// What a category file held on one copy.
enum class Content { Old, New, Other };

const char* nameOf(Content c) {
    return c == Content::Old ? "old" : c == Content::New ? "new" : "neither old nor new";
}

// The mount options of the file system the category files are on: how ext4
// orders file data against its journal.
struct DataMode {
    const char* name;
    const char* options;
};

void PrintTo(const DataMode& mode, std::ostream* out) { *out << mode.name; }

class PowerCut : public ::testing::TestWithParam<DataMode> {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        if (::geteuid() != 0)
            GTEST_SKIP() << "loop mounts and freezing a file system need root";
        if (!fsimage::enterPrivateMountNamespace())
            GTEST_SKIP() << "mounting is not permitted here (no private mount namespace)";
        for (const char* tool : {"mkfs.ext4", "e2fsck", "debugfs"}) {
            if (runTool(tool, {"-V"}).exitCode == -1)
                GTEST_SKIP() << tool << " is not installed (e2fsprogs)";
        }
        Objects store;
        pushPendingBatch(store, batchRecords, batchTextLength);
        const auto lines = pendingBytes(store);
        for (int k = 0; k < CategoryCount; ++k) {
            old_[k] = oldLines[k] ? QByteArray(oldLines[k]) : QByteArray();
            const QByteArray joint = old_[k].isEmpty() || old_[k].endsWith('\n') ? "" : "\r\n";
            new_[k] = old_[k] + joint + lines[k];
        }
        qputenv("XDG_STATE_HOME", native(temp_.path() + "/state"));
    }
    void TearDown() override { qunsetenv("XDG_STATE_HOME"); }

    // A missing file counts as old when the file was missing before; an empty
    // one too, since the save creates it empty before its journal says
    // anything about it.
    Content classify(int k, const std::optional<QByteArray>& bytes) const {
        if (!bytes)
            return oldLines[k] ? Content::Other : Content::Old;
        if (*bytes == new_[k])
            return Content::New;
        if (*bytes == old_[k])
            return Content::Old;
        return Content::Other;
    }

    QTemporaryDir temp_{QDir::tempPath() + "/power-cut-XXXXXX"};
    std::array<QByteArray, CategoryCount> old_, new_;
};

// The names in a folder of the image, as `debugfs -R "ls -l"` lists them.
QStringList listOnImage(const QString& image, const QString& folder) {
    const auto listed = runTool("debugfs", {"-R", "ls -l " + folder, image});
    QStringList names;
    for (const QString& line : QString::fromUtf8(listed.out).split(u'\n')) {
        const QStringList fields = line.simplified().split(u' ');
        // inode, mode, (uid, gid), size, date, time, name
        if (fields.size() >= 8 && fields.last() != u'.' && fields.last() != QStringLiteral(".."))
            names << fields.last();
    }
    return names;
}

std::optional<QByteArray> catOnImage(const QString& image, const QString& path) {
    const auto read = runTool("debugfs", {"-R", "cat " + path, image});
    if (read.exitCode != 0)
        return std::nullopt;
    return read.out;
}

TEST_P(PowerCut, EveryCopyOfTheDiskSettlesToOldOrCompleteFiles) {
    // The outer file system holds the image of the inner one, which holds
    // the category files.
    const QString outer = temp_.path() + "/outer", inner = temp_.path() + "/inner";
    const QString check = temp_.path() + "/check", copies = temp_.path() + "/copies";
    for (const QString& folder : {outer, inner, check, copies})
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(fsimage::makeExt4Image(temp_.path() + "/outer.img", 160), std::nullopt);
    LoopMount outerMount;
    if (auto failed = outerMount.mount(temp_.path() + "/outer.img", outer))
        GTEST_SKIP() << "no loop device to mount an ext4 image: " << *failed;
    const QString image = outer + "/inner.img";
    ASSERT_EQ(fsimage::makeExt4Image(image, 64), std::nullopt);
    LoopMount innerMount;
    if (auto failed = innerMount.mount(image, inner, GetParam().options))
        GTEST_SKIP() << "no second loop device: " << *failed;
    {
        Frozen probe(outer);
        if (!probe.ok())
            GTEST_SKIP() << "cannot freeze an ext4 file system here: " << std::strerror(errno);
    }

    // One save left alone, in a folder of its own, shows how long a save
    // takes, so that the copies can be spread over it.
    const auto folderAt = [&](const QString& root, const char* name) {
        const QString folder = root + name;
        EXPECT_TRUE(QDir().mkpath(folder));
        CategoryFileNames names = defaultCategoryFileNames();
        for (int k = 0; k < CategoryCount; ++k) {
            names[k] = folder + u'/' + names[k];
            if (oldLines[k])
                CategoryDirectory::writeFile(names[k], oldLines[k]);
        }
        return names;
    };
    const CategoryFileNames trial = folderAt(inner, "/trial");
    const CategoryFileNames names = folderAt(inner, folderOnDisk);
    flushFileSystem(inner); // the old files are on the disk before the save begins
    Saver saver = startSaver(trial);
    ASSERT_EQ(hear(saver, std::chrono::seconds(30)), "B");
    const auto trialStart = Clock::now();
    ASSERT_EQ(hear(saver, std::chrono::seconds(30)), "D");
    const auto saveTime = Clock::now() - trialStart;
    ASSERT_EQ(waitFor(saver.pid), 0);
    ::close(saver.channel);
    flushFileSystem(inner);

    // The save for real, with copies spread over it; each copy holds the
    // save's writes back while it is taken, so the save takes longer.
    std::vector<Copy> taken;
    const auto takeCopy = [&](bool afterSuccess, Clock::time_point start) {
        Copy copy{copies + QString("/copy-%1.img").arg(taken.size()), afterSuccess,
                  std::chrono::duration<double>(Clock::now() - start).count()};
        Frozen frozen(outer);
        ASSERT_TRUE(frozen.ok()) << std::strerror(errno);
        ASSERT_TRUE(copySparse(image, copy.image));
        taken.push_back(copy);
    };
    saver = startSaver(names);
    ASSERT_EQ(hear(saver, std::chrono::seconds(30)), "B");
    const auto start = Clock::now();
    constexpr int duringSave = 16;
    std::string said;
    while (said.empty() && taken.size() < duringSave) {
        said = hear(saver, std::chrono::duration_cast<std::chrono::milliseconds>(
                               saveTime / (4 * duringSave) + std::chrono::milliseconds(1)));
        if (said.empty())
            takeCopy(false, start);
    }
    if (said.empty())
        said = hear(saver, std::chrono::seconds(60));
    ASSERT_EQ(said, "D") << "the save did not succeed";
    const int duringCount = int(taken.size());
    takeCopy(true, start); // right after the save said it succeeded
    // The copies are taken at set times after the save, as a power cut
    // could come then: the time passing is the point, not an event.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    takeCopy(true, start);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    takeCopy(true, start); // about a second after, before the next periodic commit
    ASSERT_EQ(waitFor(saver.pid), 0);
    ::close(saver.channel);
    for (int k = 0; k < CategoryCount; ++k)
        ASSERT_EQ(CategoryDirectory::readFile(names[k]), new_[k]) << "the save itself failed";
    innerMount.unmount(); // its loop device stays taken, so each copy gets another

    int oldFiles = 0, newFiles = 0, settledFromJournal = 0, cutBack = 0, journalsSeen = 0;
    std::array<int, 3> copiesBy{}; // all old, all new, some of each
    for (const Copy& copy : taken) {
        SCOPED_TRACE(QString("copy %1 at %2 s%3")
                         .arg(copy.image)
                         .arg(copy.at, 0, 'f', 3)
                         .arg(copy.afterSuccess ? " (after the save succeeded)" : "")
                         .toStdString());
        // The reboot: the journal replayed, the file system whole again.
        const auto fsck = runTool("e2fsck", {"-fy", copy.image});
        EXPECT_TRUE(fsck.exitCode == 0 || fsck.exitCode == 1) << fsimage::describe(fsck);
        const auto recheck = runTool("e2fsck", {"-fn", copy.image});
        EXPECT_EQ(recheck.exitCode, 0) << fsimage::describe(recheck);

        // What the disk holds, read without the kernel's ext4.
        const QStringList listed = listOnImage(copy.image, folderOnDisk);
        std::array<Content, CategoryCount> before{};
        std::array<bool, CategoryCount> journal{};
        for (int k = 0; k < CategoryCount; ++k) {
            const QString name = defaultCategoryFileNames()[k];
            const QString path = QString(folderOnDisk) + u'/' + name;
            std::optional<QByteArray> bytes;
            if (listed.contains(name))
                bytes = catOnImage(copy.image, path);
            before[k] = classify(k, bytes);
            if (!oldLines[k] && bytes && bytes->isEmpty())
                before[k] = Content::Old;
            const QString journalName = u'.' + name + QStringLiteral(".journal");
            journal[k] = listed.contains(journalName);
            if (journal[k]) {
                ++journalsSeen;
                // A journal holds this batch, or the start of it when the
                // power went while it was written.
                const auto text =
                    catOnImage(copy.image, QString(folderOnDisk) + u'/' + journalName);
                ASSERT_TRUE(text.has_value());
                const qsizetype header = text->indexOf("\nend\n");
                if (header >= 0) {
                    EXPECT_TRUE(new_[k].mid(old_[k].size()).startsWith(text->mid(header + 5)))
                        << journalName.toStdString() << " holds another batch";
                }
            }
            if (copy.afterSuccess) {
                EXPECT_EQ(before[k], Content::New)
                    << name.toStdString() << " is " << nameOf(before[k])
                    << " on a disk copied after the save reported success";
            }
            if (before[k] == Content::Other) {
                EXPECT_TRUE(journal[k])
                    << name.toStdString() << " holds part of the batch and no journal says so";
            }
        }
        for (const QString& entry : listed) {
            if (entry.startsWith(u'.') && !entry.endsWith(QStringLiteral(".journal")))
                ADD_FAILURE() << "unexpected " << entry.toStdString() << " on the disk";
        }

        // The start after the reboot settles what the save left, on the
        // disk back under another device number (the original still holds
        // its own), as a btrfs, LVM or USB disk may come back.
        LoopMount back;
        ASSERT_EQ(back.mount(copy.image, check), std::nullopt);
        ASSERT_NE(back.number(), innerMount.number());
        CategoryFileNames onCopy = defaultCategoryFileNames();
        for (QString& name : onCopy)
            name = check + folderOnDisk + u'/' + name;
        const std::vector<SettledJournal> settled = settleLeftoverJournals(onCopy);
        std::array<bool, CategoryCount> wasSettled{};
        for (const SettledJournal& s : settled) {
            EXPECT_TRUE(journal[s.category]) << s.fileName.toStdString();
            wasSettled[s.category] = true;
            settledFromJournal += s.keptBatch ? 1 : 0;
            cutBack += s.cutBack ? 1 : 0;
            // A file is never replaced or changed by another program here.
            for (const JournalNote& note : s.notes) {
                EXPECT_NE(note.kind, JournalNote::Kind::FileReplaced);
                EXPECT_NE(note.kind, JournalNote::Kind::ChangedSince);
                EXPECT_NE(note.kind, JournalNote::Kind::ChangedByOther)
                    << technicalText(note).toStdString();
            }
            EXPECT_FALSE(s.failure) << s.fileName.toStdString();
        }
        int newCount = 0;
        for (int k = 0; k < CategoryCount; ++k) {
            EXPECT_EQ(wasSettled[k], journal[k]) << "category " << k;
            const QByteArray now = CategoryDirectory::readFile(onCopy[k]);
            const Content after =
                classify(k, now == "<missing>" ? std::nullopt : std::optional<QByteArray>(now));
            const bool emptyCreated = !oldLines[k] && now.isEmpty();
            EXPECT_TRUE(after != Content::Other || emptyCreated)
                << onCopy[k].toStdString() << " is " << nameOf(after) << " after settling ("
                << now.size() << " bytes)";
            if (after == Content::New) {
                ++newFiles;
                ++newCount;
            } else {
                ++oldFiles;
            }
            // Settling never turns new lines back into old ones.
            if (before[k] == Content::New) {
                EXPECT_EQ(after, Content::New) << onCopy[k].toStdString();
            }
        }
        const QStringList left =
            QDir(check + folderOnDisk).entryList({"*.journal"}, QDir::Files | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << "journals left: " << left.join(' ').toStdString();
        copiesBy[newCount == 0 ? 0 : newCount == CategoryCount ? 1 : 2] += 1;
        // Per category: o old, n new, p part of the batch; j a journal beside.
        std::string found;
        for (int k = 0; k < CategoryCount; ++k) {
            found += before[k] == Content::Old ? 'o' : before[k] == Content::New ? 'n' : 'p';
            found += journal[k] ? "j " : "  ";
        }
        std::cout << "copy at " << copy.at << " s" << (copy.afterSuccess ? " (saved)" : "") << ": "
                  << found << "-> " << newCount << " of " << CategoryCount
                  << " new after settling\n";
        back.unmount();
        QFile::remove(copy.image);
    }
    std::cout << GetParam().name << ": " << taken.size() << " copies (" << duringCount
              << " during the save, " << taken.size() - std::size_t(duringCount)
              << " after it; the save took " << std::chrono::duration<double>(saveTime).count()
              << " s alone): " << copiesBy[0] << " all old, " << copiesBy[1] << " all new, "
              << copiesBy[2] << " some files old and some new; per file " << oldFiles << " old, "
              << newFiles << " new; " << journalsSeen << " journals on the copies, "
              << settledFromJournal << " batches kept from them and " << cutBack << " cut back\n";
    EXPECT_GE(duringCount, 1) << "no copy was taken while the save ran";
}

// Data written before the metadata that points at it (the default), data
// through the journal, and data in no order with the metadata.
INSTANTIATE_TEST_SUITE_P(, PowerCut,
                         ::testing::Values(DataMode{"OrderedData", ""},
                                           DataMode{"JournalledData", "data=journal"},
                                           DataMode{"WritebackData", "data=writeback"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
