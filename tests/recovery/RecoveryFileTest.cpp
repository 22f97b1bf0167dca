// The recovery file without the window: its lines survive a torn write,
// its records come back field for field, a save's drop keeps the rest in
// order, and the files of windows that are gone are told from those of
// windows that still run.
#include "RecoveryFile.h"
#include "CategoryLine.h"
#include "RecoveryLeftovers.h"
#include "StateFolder.h"
#include "TextBridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using recovery::Entry;

// Each entry is a category index and a record's line. Category 0 comes twice with another category
// between, so that dropping by category can be told from dropping by position. The third line
// carries a negative number, an empty field and a trailing space, which must all survive
// unchanged.
std::vector<Entry> someEntries() {
    return {{0, "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;"},
            {5, "1;1;серый;Утюг;Tefal;1;Не греет;2;Низкая"},
            {0, "-7;0;;Плита с пробелом ;Гефест;1;0;0;-1;"},
            {3, "1;2;Белый;Чайник;Tefal;3;4;5;6;Кружка"}};
}

QByteArray encodeAll(const std::vector<Entry>& entries) {
    QByteArray bytes;
    for (const Entry& e : entries)
        bytes += recovery::encode(e);
    return bytes;
}

TEST(RecoveryLines, ReadBackWhatWasWritten) {
    const recovery::Contents contents = recovery::decode(encodeAll(someEntries()));
    EXPECT_EQ(contents.entries, someEntries());
    EXPECT_EQ(contents.damagedLines, 0u);
}

// A crash in the middle of the last write leaves any prefix of its line.
TEST(RecoveryLines, ALastLineCutAnywhereIsSkippedAndTheRestKept) {
    // Cuts of 1 up to one byte less than the line are tried. The longest lacks only its line
    // break, and even that counts as damaged. A cut of 0 is left out because it leaves no torn
    // line to count.
    const std::vector<Entry> entries = someEntries();
    const QByteArray whole = encodeAll(entries);
    const QByteArray last = recovery::encode(entries.back());
    const qsizetype before = whole.size() - last.size();
    for (qsizetype cut = 1; cut < last.size(); ++cut) {
        SCOPED_TRACE(cut);
        const recovery::Contents contents = recovery::decode(whole.left(before + cut));
        EXPECT_EQ(contents.entries, std::vector<Entry>(entries.begin(), entries.end() - 1));
        EXPECT_EQ(contents.damagedLines, 1u);
    }
}

TEST(RecoveryLines, AGarbledLineIsSkipped) {
    const std::vector<Entry> entries = someEntries();
    const QByteArray second = recovery::encode(entries[1]);
    struct Case {
        const char* what;
        QByteArray line;
    };
    // These edits rely on the encoded form: a line ends with a line break, and byte 9 is taken for
    // the category digit, where 7 lies outside the indexes 0 to 5. A change of the line format has
    // to be carried over here.
    QByteArray flipped = second;
    flipped[flipped.size() - 5] = 'X';
    QByteArray badCategory = second;
    badCategory[9] = '7';
    // One byte shorter than the line, so that with the line break added below it has exactly the
    // line's length.
    QByteArray zeros(second.size() - 1, '\0');
    const Case cases[] = {{"a changed byte", flipped},
                          {"a category out of range", badCategory},
                          {"zeros of a block never written", zeros + '\n'},
                          {"an empty line", "\n"}};
    // The bad line stands between two good ones, so decoding has to pick up again at the next line
    // break. Each case counts as one damaged line, the empty line included.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const recovery::Contents contents =
            recovery::decode(recovery::encode(entries[0]) + c.line + recovery::encode(entries[2]));
        EXPECT_EQ(contents.entries, (std::vector<Entry>{entries[0], entries[2]}));
        EXPECT_EQ(contents.damagedLines, 1u);
    }
}

TEST(RecoveryRecords, ComeBackFieldForFieldAndInOrder) {
    textbridge::fixNarrowCodePage("UTF-8");
    Objects store;
    // Pushed without being marked pending, this record must not reach the recovery entries: five
    // records go in, four entries come out.
    store.deliv.push(Delivery(1, 1, "loaded", "not pending", "x", 1, 1, 1, 1));
    // The smallest int is written as a subtraction because 2147483648 does not fit an int before
    // the minus is applied. The double space in the name must come back as two.
    store.deliv.pushPending(Delivery(-2147483647 - 1, 2147483647, "Белый", "Холодильник  два",
                                     "Атлант", 0, -1, 990, 2));
    store.rep.pushPending(Repair(1, 1, "серый", "Утюг", "Tefal", 1, "Не греет", 2, "Низкая"));
    store.deliv.pushPending(Delivery(3, 3, "", "", "", 3, 3, 3, 3));
    store.gif.pushPending(Gift(1, 2, "Белый", "Чайник", "Tefal", 3, 4, 5, 6, "Кружка"));

    const std::vector<Entry> entries = recovery::pendingEntries(store);
    ASSERT_EQ(entries.size(), 4u);
    Objects restored;
    recovery::pushPending(restored, recovery::decode(encodeAll(entries)).entries);
    EXPECT_EQ(restored.pendingCount(), 4u);
    // pending() holds positions within its queue, so records are compared through it and not by
    // equal position: the store also has a loaded Delivery, which the restored one lacks. A failed
    // ASSERT leaves only the lambda, and the remaining categories are still compared.
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        const auto& want = store.queue<Leaf>();
        const auto& got = restored.queue<Leaf>();
        ASSERT_EQ(got.pending().size(), want.pending().size());
        for (std::size_t i = 0; i < got.pending().size(); ++i)
            EXPECT_TRUE(sameFields(got[got.pending()[i]], want[want.pending()[i]]))
                << formatLine(got[got.pending()[i]]).toStdString();
    });
}

// Gives each test a temporary state folder through XDG_STATE_HOME and a working folder beside it,
// so that recovery files never land in the user's own state folder. The variable belongs to the
// whole process, which is why TearDown puts the previous value back.
class RecoveryFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        previous = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(root.filePath("state")));
        ASSERT_TRUE(QDir().mkpath(root.filePath("work")));
        work = root.filePath("work");
    }
    void TearDown() override { qputenv("XDG_STATE_HOME", previous); }

    // Another window's identity, made from this process's own by changing only the start time.
    // Unless the ticks happen to be the real ones, it counts as a different instance that is not
    // running.
    static recovery::Instance other(quint64 ticks) {
        recovery::Instance self = recovery::Instance::current();
        self.startTicks = ticks;
        return self;
    }

    QTemporaryDir root;
    QByteArray previous;
    QString work;
};

TEST_F(RecoveryFolder, LivesInTheStateFolderPerWorkingFolderAndPerWindow) {
    recovery::RecoveryFile mine(work);
    recovery::RecoveryFile theirs(work, other(1));
    recovery::RecoveryFile elsewhere(root.path());
    EXPECT_TRUE(mine.path().startsWith(root.filePath("state/ru.applianceshop.Records/")));
    // The working folder decides the directory and the instance decides the file name, so two
    // windows on one folder share a directory but never a file.
    EXPECT_EQ(mine.directory(), theirs.directory());
    EXPECT_NE(mine.path(), theirs.path());
    EXPECT_NE(mine.directory(), elsewhere.directory());
    // The same folder by another spelling is the same folder.
    EXPECT_EQ(recovery::folderDirectory(work + "/../work/."), mine.directory());

    // The appends of the two windows are interleaved to show that neither writes into the other's
    // file.
    mine.append({someEntries()[0]});
    theirs.append({someEntries()[1]});
    mine.append({someEntries()[2]});
    EXPECT_EQ(mine.read().entries, (std::vector<Entry>{someEntries()[0], someEntries()[2]}));
    EXPECT_EQ(theirs.read().entries, (std::vector<Entry>{someEntries()[1]}));
    QFile note(mine.directory() + "/folder.txt");
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    // The note records the canonical path, so the working folder can be told from the directory
    // that stands for it.
    EXPECT_EQ(note.readAll(), QFileInfo(work).canonicalFilePath().toUtf8() + '\n');
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(mine.path()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the records are the user's own";

    // Removing one window's file leaves the other's alone, and removing a file already gone is no
    // error.
    mine.remove();
    EXPECT_FALSE(QFileInfo::exists(mine.path()));
    EXPECT_TRUE(QFileInfo::exists(theirs.path()));
    EXPECT_NO_THROW(mine.remove());
}

TEST_F(RecoveryFolder, ASaveDropsTheFirstOfEachCategoryAndKeepsTheRestInOrder) {
    recovery::RecoveryFile file(work);
    file.append(someEntries());
    file.append({{5, "2;2;a;b;c;2;d;2;e"}});
    // Written past RecoveryFile, the first 12 bytes of a line stand for a crash during an append.
    // The file is closed before the drop so that the buffered bytes are on disk when it is read.
    QFile torn(file.path());
    ASSERT_TRUE(torn.open(QIODevice::Append));
    torn.write(recovery::encode({0, "torn"}).left(12));
    torn.close();

    // The position in the list is the category, the number is how many of its oldest entries to
    // drop. Here the first entry of category 0 and the first of category 5 go, while the later
    // ones of both stay, in file order.
    file.dropSaved({1, 0, 0, 0, 0, 1});
    const std::vector<Entry> all = someEntries();
    EXPECT_EQ(file.read().entries, (std::vector<Entry>{all[2], all[3], {5, "2;2;a;b;c;2;d;2;e"}}));
    EXPECT_EQ(file.read().damagedLines, 0u) << "the torn line goes with the rewrite";
    EXPECT_FALSE(QFileInfo::exists(file.path() + ".new"));

    // More than there are: the category is emptied, the others stay.
    file.dropSaved({5, 0, 0, 0, 0, 0});
    EXPECT_EQ(file.read().entries, (std::vector<Entry>{all[3], {5, "2;2;a;b;c;2;d;2;e"}}));
}

// On a database a record's key goes into the file with it and comes back
// with it, so that a save repeated after a crash finds the row the first
// one wrote; a folder's file keeps no keys (its batch marks do that job).
TEST_F(RecoveryFolder, ADatabasesFileKeepsEachRecordsKeyAndAFoldersKeepsNone) {
    textbridge::fixNarrowCodePage("UTF-8");
    Objects store;
    store.pushPending(Delivery(1, 1, "Белый", "Холодильник", "Атлант", 1, 2, 3, 4));
    store.pushPending(Gift(1, 2, "Белый", "Чайник", "Tefal", 3, 4, 5, 6, "Кружка"));
    store.pushPending(Delivery(2, 1, "Белый", "Плита", "Гефест", 1, 2, 3, 4));
    // Entries come grouped by category, not in the order of pushing: both Delivery records first,
    // then the Gift. So entries[1] is the record pushed third and entries[2] the one pushed
    // second.
    const std::vector<Entry> entries = recovery::pendingEntries(store); // by category
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0].key.isNull());
    EXPECT_EQ(entries[0].key, store.entryKey(0, 0));
    EXPECT_NE(entries[0].key, entries[2].key);

    recovery::RecoveryFile database(recovery::RecoveryFile::Database{"dbname=shop user=kassa2"});
    recovery::RecoveryFile folder(work);
    database.append(entries);
    folder.append(entries);
    EXPECT_EQ(database.read().entries, entries);
    for (const Entry& kept : folder.read().entries)
        EXPECT_TRUE(kept.key.isNull()) << kept.line.toStdString();

    Objects restored;
    recovery::pushPending(restored, database.read().entries);
    // Keys are compared by category and number within it, so each record must get back its own key
    // and not merely some key.
    EXPECT_EQ(restored.entryKey(0, 0), store.entryKey(0, 0));
    EXPECT_EQ(restored.entryKey(3, 0), store.entryKey(3, 0));
    EXPECT_EQ(restored.entryKey(0, 1), store.entryKey(0, 1));

    // The save's drop works in a database's file too, and keeps the keys of the rest.
    EXPECT_NO_THROW(database.dropSaved({1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(database.read().entries, (std::vector<Entry>{entries[1], entries[2]}));
    // Saved, a record has no key left in the store.
    store.markSaved(0, 2);
    EXPECT_TRUE(store.entryKey(0, 0).isNull());
    EXPECT_EQ(store.entryKey(3, 0), entries[2].key);
}

TEST_F(RecoveryFolder, DroppingFromAFileThatIsGoneLeavesItGone) {
    recovery::RecoveryFile file(work, other(7));
    // A missing file is reported by false and is not created by the attempt. Once it exists, the
    // same call returns true and takes the one entry of category 3, leaving three of four.
    EXPECT_FALSE(recovery::dropEntries(file.path(), {1, 1, 1, 1, 1, 1}));
    EXPECT_FALSE(QFileInfo::exists(file.path()));
    file.append(someEntries());
    EXPECT_TRUE(recovery::dropEntries(file.path(), {0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(file.read().entries.size(), 3u);
}

// A window counts as running only if its start time and its boot both match, so a reused process
// number or a restart of the machine makes its file a leftover.
TEST_F(RecoveryFolder, OnlyFilesOfWindowsThatNoLongerRunAreLeftovers) {
    const recovery::Instance self = recovery::Instance::current();
    ASSERT_TRUE(self.running());
    recovery::RecoveryFile mine(work, self);
    recovery::RecoveryFile gone(work, other(self.startTicks + 1)); // the pid was reused since
    recovery::Instance otherBoot = self;
    otherBoot.boot = "00000000";
    recovery::RecoveryFile lastBoot(work, otherBoot);
    EXPECT_FALSE(other(self.startTicks + 1).running());
    EXPECT_FALSE(otherBoot.running());
    for (auto* file : {&mine, &gone, &lastBoot})
        file->append({someEntries()[0]});

    // A window that runs, seen by another start.
    std::vector<recovery::Leftover> found = recovery::leftovers(mine.directory(), other(1));
    ASSERT_EQ(found.size(), 2u);
    QStringList paths;
    for (const auto& leftover : found)
        paths << leftover.path;
    EXPECT_TRUE(paths.contains(gone.path()));
    EXPECT_TRUE(paths.contains(lastBoot.path()));
    // Every file holds the same entry, so this check does not depend on the order in which
    // leftovers are found.
    EXPECT_EQ(found[0].contents.entries, (std::vector<Entry>{someEntries()[0]}));

    // Claimed by one start, the file is no other start's.
    const std::optional<QString> claimed = recovery::claim(gone.path(), self);
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(recovery::claim(gone.path(), other(1)));
    EXPECT_EQ(recovery::readFile(*claimed).entries, (std::vector<Entry>{someEntries()[0]}));
    found = recovery::leftovers(mine.directory(), other(1));
    EXPECT_EQ(found.size(), 1u) << "a claim of a running window is left alone";

    // Set aside, it is kept but offered no more.
    const QString aside = recovery::setAside(lastBoot.path());
    EXPECT_TRUE(aside.contains(".declined-"));
    EXPECT_TRUE(QFileInfo::exists(aside));
    // One file is claimed by a running window, one is set aside and one is in use, so nothing is
    // left to offer.
    EXPECT_TRUE(recovery::leftovers(mine.directory(), self).empty());
}

TEST(RecoveryStateRoot, FollowsXdgStateHomeOrTheHomeFolder) {
    const QByteArray previous = qgetenv("XDG_STATE_HOME");
    struct Case {
        QByteArray value;
        QString root;
    };
    // Only an absolute path is followed. An empty or a relative value falls back to .local/state
    // in the home folder.
    const Case cases[] = {
        {"/var/tmp/state", "/var/tmp/state/ru.applianceshop.Records"},
        {"", QDir::homePath() + "/.local/state/ru.applianceshop.Records"},
        {"relative/state", QDir::homePath() + "/.local/state/ru.applianceshop.Records"}};
    for (const Case& c : cases) {
        qputenv("XDG_STATE_HOME", c.value);
        // EXPECT and not ASSERT, so that a failed case still reaches the line that restores the
        // variable for later tests.
        EXPECT_EQ(programStateFolder(), c.root) << c.value.constData();
    }
    qputenv("XDG_STATE_HOME", previous);
}

} // namespace
