/*
 * Checks what saving, loading and settling a journal write to the log, and how the log file itself
 * is kept. The first group works in a temporary directory with relative category file names, runs
 * savePending or loadCategoryFiles while a CapturedLog is alive, and matches the captured lines by
 * pattern. The second group writes through LogFile and then examines the files left on disk: their
 * permissions, their contents and the rotated copy. Log files are read back mostly after the
 * LogFile has gone out of scope.
 */
#include "CapturedLog.h"
#include "CategoryLine.h"
#include "CategoryLoad.h"
#include "CategorySave.h"
#include "LogFile.h"
#include "Objects.h"
#include "SaveJournal.h"
#include "WorkingDirectory.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The names are relative, so they resolve inside the temporary directory the base class sets up.
class LoggedLoadAndSave : public InTemporaryDirectory {
protected:
    const CategoryFileNames names = defaultCategoryFileNames();
};

TEST_F(LoggedLoadAndSave, ASaveAndALoadEachLogOneInfoLinePerEventWithTheirFigures) {
    // Every category file exists and is empty, so the byte and record figures of the later load
    // come from this save alone.
    for (const QString& name : names)
        write(name, {});
    Objects store;
    const Gift gift(5, 1, "синий", "Фен", "Braun", 1, 2, 3, 4, "Расчёска");
    // The same gift goes in twice: pending records are counted as they come, without merging equal
    // ones, hence "2 records appended" below.
    store.gif.pushPending(gift);
    store.gif.pushPending(gift);
    store.deliv.pushPending(Delivery());
    // Worked out from formatLine instead of being written as a number, so the figures follow the
    // line format. The log must report just these bytes, with nothing added between records.
    const qsizetype giftBytes = 2 * formatLine(gift).size();
    const qsizetype deliveryBytes = formatLine(Delivery()).size();

    CapturedLog log;
    savePending(store, names);
    const QStringList saves = log.matching(QStringLiteral("^info records.files: save "));
    // Two of the six categories have pending records, and only those may log a save.
    ASSERT_EQ(saves.size(), 2) << log.lines().join(u'\n').toStdString();
    // The duration varies from run to run, so the pattern accepts any number of milliseconds,
    // while the record and byte counts must match exactly.
    const QString giftLine =
        QStringLiteral("^info records.files: save .*/Gift.txt - 2 records appended, 0 rewritten, "
                       "%1 bytes written, \\d+ ms$")
            .arg(giftBytes);
    const QString deliveryLine = QStringLiteral("^info records.files: save .*/Delivery.txt - 1 "
                                                "records appended, 0 rewritten, %1 bytes written, "
                                                "\\d+ ms$")
                                     .arg(deliveryBytes);
    EXPECT_EQ(log.matching(giftLine).size(), 1) << saves.join(u'\n').toStdString();
    EXPECT_EQ(log.matching(deliveryLine).size(), 1) << saves.join(u'\n').toStdString();

    loadCategoryFiles(names);
    const QStringList loads = log.matching(QStringLiteral("^info records.files: load "));
    // One line for the whole load, not one per file: 2 gifts and 1 delivery make the 3 records.
    ASSERT_EQ(loads.size(), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(loads[0].contains(
        QRegularExpression(QStringLiteral(" - 6 files, 3 records, %1 bytes, \\d+ ms$")
                               .arg(giftBytes + deliveryBytes))))
        << loads[0].toStdString();
    EXPECT_TRUE(loads[0].contains(QDir::currentPath())) << loads[0].toStdString();
    // The capture puts "other" in front of a warning, as the failed save below shows, so a
    // successful run must leave no such line.
    EXPECT_TRUE(log.matching(QStringLiteral("^other ")).isEmpty())
        << log.lines().join(u'\n').toStdString();
}

TEST_F(LoggedLoadAndSave, AFailedSaveIsAWarningNamingTheFileWhileInfoLinesAreOffByDefault) {
    for (const QString& name : names)
        write(name, {});
    // A directory in place of Gift.txt cannot be opened for writing, which makes the save fail
    // whatever rights the user has.
    ASSERT_TRUE(QFile::remove(QStringLiteral("Gift.txt")));
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("Gift.txt")));
    Objects store;
    store.gif.pushPending(Gift());
    store.deliv.pushPending(Delivery());
    QStringList lines;
    {
        CapturedLog log;
        // The rules a desktop start has: warnings on, info off.
        QLoggingCategory::setFilterRules(QString());
        EXPECT_THROW(savePending(store, names), SaveError);
        // Taken out of the capture while it is still alive, as the checks follow after its scope
        // has closed.
        lines = log.lines();
    }
    // Just the warning: with info off, nothing else may appear beside it.
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("other records.files: save ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Gift.txt failed - "))) << lines[0].toStdString();
}

TEST_F(LoggedLoadAndSave, ALoadThatSettlesAJournalLogsTheSettleWithItsRecords) {
    for (const QString& name : names)
        write(name, {});
    // A save cut short after its whole batch went in.
    const QByteArray old = "1;1;a;b;c;1;1;1;1;\r\n";
    const QByteArray batch = "2;1;a;b;c;1;1;1;1;\r\n";
    // Each record is 20 bytes long. The file holds 40 while the journal gives an old size of 20
    // and a 20-byte batch, so the batch is found complete and can be kept.
    write(names[0], old + batch);
    struct stat info {};
    // Has to follow the write, because the journal entry identifies the file by the device and
    // inode it has now.
    ASSERT_EQ(::stat(QFile::encodeName(names[0]).constData(), &info), 0);
    JournalEntry entry;
    entry.category = 0;
    entry.filePath = QDir::current().absoluteFilePath(names[0]);
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    entry.oldSize = old.size();
    // Keeps the permission bits and drops the file type, which st_mode also carries.
    entry.fileMode = info.st_mode & 07777;
    entry.records = 1;
    entry.batch = batch;
    ASSERT_FALSE(writeJournal(names[0], entry).isEmpty());

    CapturedLog log;
    const LoadResult result = loadCategoryFiles(names);
    ASSERT_EQ(result.summary.settled.size(), 1u);
    const QStringList settles = log.matching(QStringLiteral("^info records.files: settle "));
    ASSERT_EQ(settles.size(), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(settles[0].contains(
        QRegularExpression(QStringLiteral("/%1 batch kept - 1 records, .+").arg(names[0]))))
        << settles[0].toStdString();
    // The old record and the kept one: settling comes before the count, and the batch is not added
    // a second time.
    EXPECT_EQ(log.matching(QStringLiteral(" - 6 files, 2 records, ")).size(), 1)
        << log.lines().join(u'\n').toStdString();
}

class LogFileTest : public InTemporaryDirectory {
protected:
    // Uses lstat, so for a link the mode would be that of the link itself and not of its target.
    // The mask leaves the permission bits only.
    static mode_t modeOf(const QString& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    }
};

TEST_F(LogFileTest, IsTheUsersAloneWhateverTheUmaskOrAnOlderFileSaid) {
    // With no mask at all, mode 0600 can come only from LogFile. The mask belongs to the whole
    // process, so it is put back before other files are made; the check in between is an EXPECT,
    // which does not leave the test early.
    const mode_t oldMask = ::umask(0);
    {
        LogFile log(QStringLiteral("new.log"));
        log.write("one");
        EXPECT_EQ(log.error(), 0);
    }
    ::umask(oldMask);
    EXPECT_EQ(modeOf(QStringLiteral("new.log")), mode_t(0600));
    EXPECT_EQ(readAll(QStringLiteral("new.log")), "one\n");

    write(QStringLiteral("old.log"), "before\n");
    // Gives the older file mode 0604. Using it as a log must take the right to read away from
    // others and still keep its contents.
    ASSERT_TRUE(QFile::setPermissions(QStringLiteral("old.log"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    {
        LogFile log(QStringLiteral("old.log"));
        log.write("after");
    }
    EXPECT_EQ(modeOf(QStringLiteral("old.log")), mode_t(0600));
    EXPECT_EQ(readAll(QStringLiteral("old.log")), "before\nafter\n");
}

TEST_F(LogFileTest, NeverWritesThroughALink) {
    write(QStringLiteral("target"), "kept\n");
    ASSERT_EQ(::symlink("target", "linked.log"), 0);
    // The link is refused with ELOOP. The constructor does not throw; error() tells of the
    // failure, and the later write has no effect on the target.
    LogFile log(QStringLiteral("linked.log"));
    log.write("line");
    EXPECT_EQ(log.error(), ELOOP);
    EXPECT_EQ(readAll(QStringLiteral("target")), "kept\n");
}

TEST_F(LogFileTest, PassingTheLimitKeepsOneOlderFileAndStartsAnew) {
    const QByteArray line(39, 'x'); // 40 bytes with its line end
    {
        // With a limit of 100, two lines of 40 bytes and one of 6 make 86. Another 40 would make
        // 126, so the file is first renamed to app.log.1 and the line goes whole into a new one.
        LogFile log(QStringLiteral("app.log"), 100);
        for (int i = 0; i < 2; ++i)
            log.write(line);
        EXPECT_FALSE(QFile::exists(QStringLiteral("app.log.1")));
        log.write("third"); // 80 + 6 stays within 100
        log.write(line);    // would pass it
        EXPECT_EQ(log.error(), 0);
    }
    EXPECT_EQ(readAll(QStringLiteral("app.log.1")), line + '\n' + line + "\nthird\n");
    EXPECT_EQ(readAll(QStringLiteral("app.log")), line + '\n');
    // The file started by a rotation needs the same narrow mode as the first one.
    EXPECT_EQ(modeOf(QStringLiteral("app.log")), mode_t(0600));

    {
        // Reopened, it goes on from the size it has; the next rotation
        // replaces the older file.
        LogFile log(QStringLiteral("app.log"), 100);
        // The file already has 40 bytes: this line makes 80, and the next would make 120 and so
        // rotates. Had the count begun at zero, both would have fitted and app.log.1 would still
        // hold the earlier text.
        log.write(line);
        log.write(line);
    }
    EXPECT_EQ(readAll(QStringLiteral("app.log.1")), line + '\n' + line + '\n');
    EXPECT_EQ(readAll(QStringLiteral("app.log")), line + '\n');
}

} // namespace
