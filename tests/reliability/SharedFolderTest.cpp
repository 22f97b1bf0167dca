// A shop folder shared by two operators: alice, whose category files these
// are, and bob, a member of the same group who may create files in the
// folder but (unless a case says otherwise) may not write alice's files.
// Whatever bob leaves in the folder — a journal of his making, a journal
// that is no file at all, a symbolic link in a category file's place, the
// open-folder file — must not make alice's program write anything bob could
// not have written himself, nor hang it, nor crash it.
//
// Each step runs in a child process that has become alice or bob; the
// accounts are made for the test and removed again. Without root the cases
// skip, saying so.

#include "CategoryDirectory.h"
#include "FileFailure.h"
#include "FileSystemImage.h"
#include "FolderPresence.h"
#include "PendingBatch.h"
#include "RecoveryFile.h"
#include "TestAccounts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <sys/stat.h>

namespace {

using fsimage::ChildReport;
using fsimage::inChild;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

const QByteArray deliveryLines = "1;1;Red;Old;Mark;1;1;1;1;\r\n2;2;Red;Old;Mark;2;2;2;2;\r\n";
const QByteArray attackerLine = "666;6;Black;Evil;Mark;6;6;6;6;\r\n";

ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A journal as the program writes one, with every field given.
struct JournalFields {
    QByteArray category = "0";
    QByteArray path;
    QByteArray inode;
    QByteArray oldSize = "0";
    QByteArray records = "1";
    QByteArray note;
    bool rewrite = true;
    QByteArray batch = attackerLine;

    QByteArray bytes() const {
        QByteArray out = "ru.applianceshop.Records journal 1";
        out += "\ncategory=" + category + "\npath=" + path + "\ndevice=0\ninode=" + inode +
               "\nold-size=" + oldSize + "\nrecords=" + records + "\nnote=" + note;
        if (rewrite)
            out += "\nkind=rewrite";
        out += "\nbatch-size=" + QByteArray::number(batch.size()) +
               "\nbatch-sha1=" + QCryptographicHash::hash(batch, QCryptographicHash::Sha1).toHex() +
               "\nend\n" + batch;
        return out;
    }
};

// What failed, by its data, as a child reports it: its kind, its file and
// the kind of file found in its place.
QString failureData(const FileFailure& failure) {
    return QStringLiteral("%1 %2 kind %3")
        .arg(QString::fromLatin1(kindName(failure.kind)), failure.path)
        .arg(uint(failure.fileKind), 0, 8);
}

// What settling a file's journals found, by its data, as a child reports
// it: each note's kind, journal and figures.
QString notesOf(const SettledJournal& settled) {
    if (settled.failure)
        return QStringLiteral("failed ") + failureData(*settled.failure);
    QStringList notes;
    for (const JournalNote& note : settled.notes)
        notes << technicalText(note);
    return notes.join(QStringLiteral("; "));
}

// The folder alice and bob share, and what belongs to each of them.
class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isRoot())
            GTEST_SKIP() << "making users and becoming them needs root";
        if (auto failed = accounts_.makeGroup("shop"))
            GTEST_SKIP() << "cannot make a test group here: " << *failed;
        if (auto failed = accounts_.makeUser("alice", alice_))
            GTEST_SKIP() << "cannot make a test user here: " << *failed;
        if (auto failed = accounts_.makeUser("bob", bob_))
            GTEST_SKIP() << "cannot make a test user here: " << *failed;
        ASSERT_TRUE(temp_.isValid());
        base_ = temp_.path();
        ASSERT_EQ(::chmod(native(base_).constData(), 0755), 0);
        shop_ = base_ + "/shop";
        ASSERT_TRUE(QDir().mkpath(shop_));
        setFolderMode(02775);
        for (const auto& [account, state] :
             {std::pair{&alice_, &aliceState_}, {&bob_, &bobState_}}) {
            *state = base_ + "/state-" + QString::fromStdString(account->name);
            ASSERT_TRUE(QDir().mkpath(*state));
            ASSERT_EQ(::chown(native(*state).constData(), account->uid, account->gid), 0);
            ASSERT_EQ(::chmod(native(*state).constData(), 0700), 0);
        }
        // alice's own file outside the shop folder, which nothing may touch.
        precious_ = aliceState_ + "/precious.txt";
        writeAs(alice_, precious_, "alice's own\n", 0600);
        names_ = defaultCategoryFileNames();
        for (QString& name : names_)
            name = shop_ + u'/' + name;
        for (int k = 0; k < CategoryCount; ++k)
            writeAs(alice_, names_[k], k == 0 ? deliveryLines : QByteArray(), 0644);
    }

    void setFolderMode(mode_t mode) {
        ASSERT_EQ(::chown(native(shop_).constData(), 0, accounts_.groupId()), 0);
        ASSERT_EQ(::chmod(native(shop_).constData(), mode), 0);
    }
    // The category file writable by the group too: bob could write it himself.
    void shareDeliveryWithTheGroup() {
        ASSERT_EQ(::chown(native(names_[0]).constData(), alice_.uid, accounts_.groupId()), 0);
        ASSERT_EQ(::chmod(native(names_[0]).constData(), 0664), 0);
    }

    static void writeAs(const TestAccounts::Account& who, const QString& path,
                        const QByteArray& bytes, mode_t mode) {
        CategoryDirectory::writeFile(path, bytes);
        ASSERT_EQ(::chown(native(path).constData(), who.uid, who.gid), 0);
        ASSERT_EQ(::chmod(native(path).constData(), mode), 0);
    }

    ChildReport as(const TestAccounts::Account& who, const std::function<QByteArray()>& body) {
        const QString state = &who == &alice_ ? aliceState_ : bobState_;
        return inChild(becoming(who, {accounts_.groupId()}, state), [&] {
            // Whatever hangs fails the case instead of the whole run.
            ::alarm(60);
            return body();
        });
    }

    // bob writes `bytes` where a journal goes.
    void plantJournal(const QString& path, const QByteArray& bytes) {
        const ChildReport planted = as(bob_, [&] {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return QByteArray("cannot write ") + native(path);
            return QByteArray("ok");
        });
        ASSERT_TRUE(planted.exitedWith(0)) << planted.text.toStdString();
        ASSERT_EQ(planted.text, "ok");
    }

    // alice's start: the settling of leftover journals and what it drops
    // from recovery files, then a load; the messages, one per line.
    ChildReport aliceStartsAndLoads() {
        return as(alice_, [&] {
            QStringList messages;
            const std::vector<SettledJournal> settled = settleLeftoverJournals(names_);
            for (const SettledJournal& s : settled)
                messages << QStringLiteral("settled %1: %2").arg(s.category).arg(notesOf(s));
            messages << recovery::forgetSettledBatches(settled);
            try {
                const LoadResult loaded = loadCategoryFiles(names_);
                for (const SettledJournal& s : loaded.summary.settled)
                    messages << QStringLiteral("load %1: %2").arg(s.category).arg(notesOf(s));
            } catch (const FileError& e) {
                // What failed as the file layer reports it, by its data.
                messages << QStringLiteral("load failed: ") + failureData(e.failure());
            } catch (const std::exception& e) {
                messages << QStringLiteral("load failed: ") + QString::fromUtf8(e.what());
            }
            return messages.join(u'\n').toUtf8();
        });
    }

    ChildReport aliceSaves(int count, int seed) {
        return as(alice_, [&] {
            Objects store;
            pushPendingBatch(store, count, 10, seed);
            try {
                savePending(store, names_);
                return QByteArray("saved");
            } catch (const SaveError& e) {
                QStringList failures;
                for (const FileFailure& failure : e.failures)
                    failures << failureData(failure);
                return "save failed: " + failures.join(u'\n').toUtf8();
            } catch (const std::exception& e) {
                return QByteArray("save failed: ") + e.what();
            }
        });
    }

    QString journalOf(int k) const {
        return shop_ + "/." + QFileInfo(names_[k]).fileName() + ".journal";
    }
    JournalFields rewriteOfDelivery() const {
        JournalFields j;
        j.path = native(names_[0]);
        j.inode = QByteArray::number(quint64(inodeOf(names_[0])));
        j.oldSize = QByteArray::number(deliveryLines.size());
        return j;
    }

    TestAccounts accounts_{"sf"};
    TestAccounts::Account alice_, bob_;
    QTemporaryDir temp_{QDir::tempPath() + "/shared-folder-XXXXXX"};
    QString base_, shop_, aliceState_, bobState_, precious_;
    CategoryFileNames names_;
};

// Faults 1 and 3: a journal bob made, or one whose fields do not fit, is
// left alone and named; alice's file keeps its bytes, and nothing crashes.
struct PlantedCase {
    const char* name;
    bool sticky = false;
    bool groupWritable = false; // bob could write the file himself
    std::function<void(JournalFields&)> change;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedJournal : public SharedFolder, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedJournal, LeavesTheOperatorsFileAsItIsAndSaysSo) {
    const PlantedCase& c = GetParam();
    if (c.sticky)
        setFolderMode(03775);
    if (c.groupWritable)
        shareDeliveryWithTheGroup();
    JournalFields journal = rewriteOfDelivery();
    if (c.change)
        c.change(journal);
    plantJournal(journalOf(0), journal.bytes());

    const ChildReport start = aliceStartsAndLoads();
    ASSERT_TRUE(start.exitedWith(0))
        << "status " << start.status << ": " << start.text.toStdString();
    EXPECT_EQ(CategoryDirectory::readFile(names_[0]), deliveryLines);
    EXPECT_TRUE(start.text.contains(native(journalOf(0)))) << start.text.toStdString();
    // Every report is about the category whose file it names.
    for (const QByteArray& line : start.text.split('\n'))
        EXPECT_FALSE(line.startsWith("settled ") && !line.startsWith("settled 0:"))
            << line.toStdString();
    // Reported once: the load after the start says nothing more of it.
    EXPECT_FALSE(start.text.contains("\nload 0:")) << start.text.toStdString();
    // And the category stays savable.
    const ChildReport save = aliceSaves(2, 10);
    EXPECT_EQ(save.text, "saved");
    EXPECT_TRUE(CategoryDirectory::readFile(names_[0]).startsWith(deliveryLines));
    EXPECT_EQ(CategoryDirectory::readFile(names_[0]).count('\n'), 4);
}

const PlantedCase plantedCases[] = {
    {"BobsRewrite", false, false, {}},
    {"BobsRewriteInAStickyFolder", true, false, {}},
    {"BobsAppend", false, false,
     [](JournalFields& j) {
         j.rewrite = false;
         j.batch = "2;2;Red;Old;Mark;2;2;2;2;\r\n";
         j.oldSize = QByteArray::number(deliveryLines.size() - j.batch.size());
     }},
    {"CategoryMinus8", false, true, [](JournalFields& j) { j.category = "-8"; }},
    {"CategoryMinus1", false, true, [](JournalFields& j) { j.category = "-1"; }},
    {"Category6", false, true, [](JournalFields& j) { j.category = "6"; }},
    {"Category20", false, true, [](JournalFields& j) { j.category = "20"; }},
    {"Category100000", false, true, [](JournalFields& j) { j.category = "100000"; }},
    {"Category2000000000", false, true, [](JournalFields& j) { j.category = "2000000000"; }},
    {"AnotherCategorysJournal", false, true, [](JournalFields& j) { j.category = "1"; }},
    {"CategoryNotANumber", false, true, [](JournalFields& j) { j.category = "zero"; }},
    {"RecordsBeyondTheBatch", false, true,
     [](JournalFields& j) { j.records = "18446744073709551615"; }},
    {"NegativeOldSize", false, true,
     [](JournalFields& j) {
         j.rewrite = false;
         j.oldSize = "-5";
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlantedJournal, ::testing::ValuesIn(plantedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fault 2: a journal bob could write (the file is the group's) settles, but
// its note never makes alice's program write a file outside her own state
// folder, nor through a link bob laid there.
TEST_F(SharedFolder, JournalsNoteNeverNamesAFileOutsideTheOperatorsStateFolder) {
    shareDeliveryWithTheGroup();
    // bob's own recovery folder, whose next file is a link to alice's.
    const QString bobsRecovery = bobState_ + "/ru.applianceshop.Records/0123456789abcdef";
    const QString bobsFile = bobsRecovery + "/1-2-3.pending";
    const ChildReport laid = as(bob_, [&] {
        if (!QDir().mkpath(bobsRecovery))
            return QByteArray("no folder");
        CategoryDirectory::writeFile(bobsFile, recovery::encode({0, "x;1"}));
        if (::symlink(native(precious_).constData(), native(bobsFile + ".new").constData()) != 0)
            return QByteArray("no link");
        return QByteArray("ok");
    });
    ASSERT_EQ(laid.text, "ok");
    // alice's own recovery folder, named through a link bob could have made.
    for (const QString& note : {precious_, bobsFile, aliceState_ + "/../state-x/f.pending"}) {
        SCOPED_TRACE(note.toStdString());
        JournalFields journal;
        journal.path = native(names_[0]);
        journal.inode = QByteArray::number(quint64(inodeOf(names_[0])));
        journal.rewrite = false;
        journal.batch = "2;2;Red;Old;Mark;2;2;2;2;\r\n";
        journal.oldSize = QByteArray::number(deliveryLines.size() - journal.batch.size());
        journal.note = native(note);
        plantJournal(journalOf(0), journal.bytes());
        const ChildReport start = aliceStartsAndLoads();
        ASSERT_TRUE(start.exitedWith(0)) << start.text.toStdString();
        EXPECT_EQ(CategoryDirectory::readFile(precious_), "alice's own\n");
        struct stat info {};
        ASSERT_EQ(::stat(native(precious_).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, alice_.uid);
        EXPECT_EQ(CategoryDirectory::readFile(names_[0]), deliveryLines);
        QFile::remove(journalOf(0));
    }
}

// Fault 4: a journal alice cannot remove (bob's, in a sticky folder) is
// settled once; a save after it is never undone by settling it again.
TEST_F(SharedFolder, JournalThatCannotBeRemovedIsNeverReplayedIntoNewerContent) {
    setFolderMode(03775);
    shareDeliveryWithTheGroup();
    // A rewrite cut short right after the file was emptied: the one state
    // in which finishing it is right.
    CategoryDirectory::writeFile(names_[0], {});
    JournalFields journal = rewriteOfDelivery();
    journal.batch = deliveryLines;
    plantJournal(journalOf(0), journal.bytes());

    const ChildReport first = aliceStartsAndLoads();
    ASSERT_TRUE(first.exitedWith(0)) << first.text.toStdString();
    EXPECT_EQ(CategoryDirectory::readFile(names_[0]), deliveryLines);
    EXPECT_TRUE(QFileInfo::exists(journalOf(0)));
    EXPECT_TRUE(first.text.contains("NotRemoved " + native(journalOf(0))))
        << first.text.toStdString();

    ASSERT_EQ(aliceSaves(3, 20).text, "saved");
    const QByteArray saved = CategoryDirectory::readFile(names_[0]);
    ASSERT_EQ(saved.count('\n'), 5);
    const ChildReport again = aliceStartsAndLoads();
    ASSERT_TRUE(again.exitedWith(0)) << again.text.toStdString();
    EXPECT_EQ(CategoryDirectory::readFile(names_[0]), saved);
}

// Fault 5: something that is no journal at all where a journal goes is
// refused at once, read no further, named, and the category stays savable.
struct NotAFileCase {
    const char* name;
    std::function<bool(const QString& journal)> lay;
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

class NotAJournal : public SharedFolder, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(NotAJournal, IsRefusedAtOnceAndTheCategoryStaysSavable) {
    shareDeliveryWithTheGroup();
    const QString journal = journalOf(0);
    const ChildReport laid = as(bob_, [&] {
        return GetParam().lay(journal) ? QByteArray("ok") : QByteArray(std::strerror(errno));
    });
    ASSERT_EQ(laid.text, "ok");
    const ChildReport start = aliceStartsAndLoads();
    ASSERT_TRUE(start.exitedWith(0))
        << "status " << start.status << ": " << start.text.toStdString();
    EXPECT_TRUE(start.text.contains(native(journal))) << start.text.toStdString();
    EXPECT_FALSE(start.text.contains("load failed")) << start.text.toStdString();
    EXPECT_FALSE(start.text.contains("\nload 0:")) << start.text.toStdString();
    EXPECT_EQ(aliceSaves(1, 30).text, "saved");
    EXPECT_EQ(CategoryDirectory::readFile(names_[0]).count('\n'), 3);
}

const NotAFileCase notAFileCases[] = {
    {"Fifo", [](const QString& j) { return ::mkfifo(native(j).constData(), 0666) == 0; }},
    {"LinkToDevZero",
     [](const QString& j) { return ::symlink("/dev/zero", native(j).constData()) == 0; }},
    {"Folder", [](const QString& j) { return ::mkdir(native(j).constData(), 0777) == 0; }},
    {"DanglingLink",
     [](const QString& j) { return ::symlink("/nonexistent/x", native(j).constData()) == 0; }},
};

INSTANTIATE_TEST_SUITE_P(Cases, NotAJournal, ::testing::ValuesIn(notAFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fault 6: a category file bob replaced by a link to alice's own file is
// refused by the save and the load, naming it; the link's target keeps its
// bytes.
TEST_F(SharedFolder, CategoryFileReplacedByALinkIsRefusedAndNotWrittenThrough) {
    const ChildReport swapped = as(bob_, [&] {
        const QByteArray path = native(names_[0]);
        if (::unlink(path.constData()) != 0 || ::symlink(native(precious_), path.constData()) != 0)
            return QByteArray(std::strerror(errno));
        return QByteArray("ok");
    });
    ASSERT_EQ(swapped.text, "ok");
    const ChildReport save = aliceSaves(5, 40);
    EXPECT_TRUE(save.text.startsWith("save failed: ")) << save.text.toStdString();
    EXPECT_TRUE(save.text.contains(native(names_[0]))) << save.text.toStdString();
    EXPECT_TRUE(save.text.contains(QStringLiteral("SaveNotRegularFile %1 kind %2")
                                       .arg(names_[0])
                                       .arg(uint(S_IFLNK), 0, 8)
                                       .toUtf8()))
        << save.text.toStdString();
    EXPECT_EQ(CategoryDirectory::readFile(precious_), "alice's own\n");
    const ChildReport load = aliceStartsAndLoads();
    EXPECT_TRUE(load.text.contains("load failed")) << load.text.toStdString();
    EXPECT_TRUE(load.text.contains(QStringLiteral("load failed: NotRegularFile %1 kind %2")
                                       .arg(names_[0])
                                       .arg(uint(S_IFLNK), 0, 8)
                                       .toUtf8()))
        << load.text.toStdString();
    EXPECT_EQ(CategoryDirectory::readFile(precious_), "alice's own\n");
}

// Fault 7: the open-folder file bob made (and holds) still tells alice of
// his window; one that is a link or a FIFO is not followed or waited on.
TEST_F(SharedFolder, OpenFolderFileOfAnotherUserStillTellsOfTheirWindow) {
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        const std::string why = becoming(bob_, {accounts_.groupId()}, bobState_)();
        ::umask(022);
        const FolderPresence presence(shop_);
        const char answer = why.empty() && !presence.other() ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &answer, 1);
        char byte;
        n = ::read(done[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    const ChildReport seen = as(alice_, [&] {
        const FolderPresence presence(shop_);
        return presence.other() ? QByteArray("other") : QByteArray("none");
    });
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(seen.text, "other");

    const QString open = shop_ + "/" + FolderPresence::fileName();
    for (const bool fifo : {false, true}) {
        QFile::remove(open);
        const ChildReport laid = as(bob_, [&] {
            const int made =
                fifo ? ::mkfifo(native(open).constData(), 0666)
                     : ::symlink(native(precious_).constData(), native(open).constData());
            return made == 0 ? QByteArray("ok") : QByteArray(std::strerror(errno));
        });
        ASSERT_EQ(laid.text, "ok");
        const ChildReport started = as(alice_, [&] {
            const FolderPresence presence(shop_);
            return "started " +
                   (presence.refusal() ? failureData(*presence.refusal()) : QString()).toUtf8();
        });
        EXPECT_TRUE(started.text.startsWith("started ")) << "fifo " << fifo;
        EXPECT_TRUE(started.text.contains(native(open))) << started.text.toStdString();
        EXPECT_TRUE(started.text.contains(QStringLiteral("PresenceNotRegularFile %1 kind %2")
                                              .arg(open)
                                              .arg(uint(fifo ? S_IFIFO : S_IFLNK), 0, 8)
                                              .toUtf8()))
            << started.text.toStdString();
        EXPECT_EQ(CategoryDirectory::readFile(precious_), "alice's own\n");
    }
}

// Fault 7: alice's state folder and the journal a save keeps there (where
// the shop folder takes no new file from her) are hers alone.
TEST_F(SharedFolder, StateFolderAndItsJournalsAreTheOperatorsAlone) {
    setFolderMode(0755); // alice may write her files but create none
    const QString stateRoot = aliceState_ + "/ru.applianceshop.Records";
    const ChildReport save = as(alice_, [&] {
        ::umask(022);
        Objects store;
        pushPendingBatch(store, 2, 10, 50);
        QByteArray modes;
        SaveOptions options;
        options.whenDurable = [&](const std::array<std::size_t, CategoryCount>&) {
            struct stat info {};
            for (const QString& path : {stateRoot, stateRoot + "/journals"}) {
                if (::stat(native(path).constData(), &info) == 0)
                    modes += QByteArray::number(info.st_mode & 07777, 8) + ' ';
            }
            for (const QFileInfo& entry :
                 QDir(stateRoot + "/journals").entryInfoList(QDir::Files | QDir::Hidden)) {
                if (::stat(native(entry.absoluteFilePath()).constData(), &info) == 0)
                    modes += QByteArray::number(info.st_mode & 07777, 8) + ' ';
            }
        };
        savePending(store, names_, {}, options);
        return modes.trimmed();
    });
    ASSERT_TRUE(save.exitedWith(0)) << save.text.toStdString();
    EXPECT_EQ(save.text, "700 700 600 600 600 600 600 600");
}

} // namespace
