// A record's own save (Interface::save) through the save command's locked
// append: it waits for another window that holds the file's lock, writes in
// the file's own encoding, refuses a text that encoding lacks, and settles
// what an earlier save cut short before it appends.

#include "RecordSave.h"
#include "CategoryDirectory.h"
#include "CategoryLine.h"
#include "FileFailure.h"
#include "OtherWindowSaving.h"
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

TEST_F(RecordSave, WaitsForTheLockAnotherWindowHoldsAndAppendsAfterItsLine) {
    dir().write(0, oldLine);
    const QByteArray theirs = "9;9;Чужой;Строка;Shell;0;0;0;0;\r\n";
    const Delivery record(5, 5, "Красный", "Плита", "Gefest", 5, 5, 5, 5);
    OtherWindowSaving other(dir().name(0), theirs.left(theirs.size() / 2),
                            theirs.mid(theirs.size() / 2), 500);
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
