// A record's own save (Interface::save) through the save command's locked
// append: it waits for another window that holds the file's lock, writes in
// the file's own encoding, refuses a text that encoding lacks, and settles
// what an earlier save cut short before it appends.

#include "RecordSave.h"
#include "CategoryDirectory.h"
#include "CategoryLine.h"
#include "FileFailure.h"
#include "Records.h"
#include "SaveJournal.h"
#include "Windows1251.h"

#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray oldLine = "1;1;Белый;Старый;Атлант;1;1;1;1;\r\n";

// The category files' folder as the working directory, where a record's
// save finds its file, with the files' locked append installed as the
// program installs it at start.
class RecordSave : public ::testing::Test {
protected:
    void SetUp() override {
        installLockedRecordSave();
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(workingDirectory_.enter(dir_.path()));
    }
    const CategoryDirectory& dir() const { return dir_; }

private:
    CategoryDirectory dir_;
    WorkingDirectory workingDirectory_;
};

// Another window's save, a process of its own: it takes the file's lock,
// writes the first half of its line, and only after a while the rest,
// before it lets go. A writer that skipped the lock would find the file
// ending inside that line and land in the middle of it.
class OtherWindowWritingALine {
public:
    OtherWindowWritingALine(const QString& path, const QByteArray& line, int holdMs) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0)
                ::_exit(2);
            const qsizetype half = line.size() / 2;
            if (::write(fd, line.constData(), std::size_t(half)) != half)
                ::_exit(3);
            if (::write(ready[1], "R", 1) != 1)
                ::_exit(4);
            // The other window's save takes this long: the time itself is
            // what the test needs, as nothing in the parent is to be awaited.
            ::usleep(useconds_t(holdMs) * 1000);
            if (::write(fd, line.constData() + half, std::size_t(line.size() - half)) !=
                line.size() - half)
                ::_exit(5);
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
    }
    ~OtherWindowWritingALine() { finish(); }
    int finish() {
        int status = -1;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
            pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

TEST_F(RecordSave, WaitsForTheLockAnotherWindowHoldsAndAppendsAfterItsLine) {
    dir().write(0, oldLine);
    const QByteArray theirs = "9;9;Чужой;Строка;Shell;0;0;0;0;\r\n";
    const Delivery record(5, 5, "Красный", "Плита", "Gefest", 5, 5, 5, 5);
    OtherWindowWritingALine other(dir().name(0), theirs, 500);
    record.save();
    EXPECT_EQ(other.finish(), 0);
    EXPECT_EQ(dir().read(0), oldLine + theirs + formatLine(record));
}

TEST_F(RecordSave, WritesTheLineInTheWindows1251FilesOwnEncoding) {
    const QByteArray old = inWindows1251(u"1;1;Белый;Утюг;Tefal;1;1;1;1;\r\n");
    dir().write(0, old);
    Delivery(2, 2, "Серый", "Чайник", "Витязь", 2, 2, 2, 2).save();
    EXPECT_EQ(dir().read(0), old + inWindows1251(u"2;2;Серый;Чайник;Витязь;2;2;2;2;\r\n"));
}

TEST_F(RecordSave, RefusesATextTheWindows1251FileLacksLeavingTheFileAsItWas) {
    const QByteArray old = inWindows1251(u"1;1;Белый;Утюг;Tefal;1;1;1;1;\r\n");
    dir().write(0, old);
    try {
        Delivery(2, 2, "Серый", "Müller", "Bosch", 2, 2, 2, 2).save();
        FAIL() << "a text Windows-1251 lacks was saved";
    } catch (const FileError& e) {
        EXPECT_EQ(e.failure().kind, FileFailure::Kind::Unencodable) << e.what();
        EXPECT_EQ(e.failure().recordFile, QStringLiteral("Delivery.txt")) << e.what();
        EXPECT_EQ(e.failure().recordCategory, CategoryTraits<Delivery>::index) << e.what();
    }
    EXPECT_EQ(dir().read(0), old);
    EXPECT_FALSE(journalExists(dir().name(0)));
}

TEST_F(RecordSave, SettlesAJournalAnEarlierSaveLeftBeforeItAppends) {
    dir().write(0, oldLine);
    const QByteArray batch = "2;2;Серый;Новый;LG;2;2;2;2;\r\n3;3;Чёрный;Новый;Sony;3;3;3;3;\r\n";
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dir().name(0)).constData(), &info), 0);
    JournalEntry entry;
    entry.category = 0;
    entry.filePath = QFileInfo(dir().name(0)).absoluteFilePath();
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    entry.oldSize = info.st_size;
    entry.records = 2;
    entry.batch = batch;
    writeJournal(dir().name(0), entry);
    // The earlier save was cut short halfway through its batch.
    dir().write(0, oldLine + batch.left(17));

    const Delivery record(5, 5, "Красный", "Плита", "Gefest", 5, 5, 5, 5);
    record.save();
    EXPECT_EQ(dir().read(0), oldLine + formatLine(record));
    EXPECT_FALSE(journalExists(dir().name(0)));
}

TEST_F(RecordSave, CreatesAMissingFileWithoutLeavingAJournal) {
    const Repair record(5000, 1, "красный", "Микроволновка", "Midea", 2, "Не греет", 7, "Средняя");
    record.save();
    EXPECT_EQ(dir().read(5), formatLine(record));
    EXPECT_FALSE(journalExists(dir().name(5)));
}

} // namespace
