/*
 * Checks loading and saving of the category files through the task interface, on real files in a
 * temporary directory. Each operation has three steps: begin takes what it needs from the store,
 * run does the file work without being handed the store, and finish brings the result back into
 * it. The fixture's load() and save() do all three at once, while the tests on late records and
 * cancelling call the steps themselves to act in between. Pending counts and the bytes on disk are
 * then compared.
 */
#include "FileStorage.h"
#include "CategoryLine.h"
#include "WorkingDirectory.h"

#include <QDir>
#include <gtest/gtest.h>
#include <stop_token>

// The category files as the window reaches them: through RecordStorage's
// tasks, begun and finished on the store's thread and run in between.
namespace {

constexpr int gifts = CategoryTraits<Gift>::index;

// Only the name and the cost vary, and the cost fills two of the fields. Equal arguments give
// equal lines, so a test can build the expected file content anew.
Gift giftNamed(const char* name, int cost) {
    return Gift(1, cost, "Красный", "Чайник", "Bosch", 1, 1, 1, cost, name);
}

class FileStorageTest : public InTemporaryDirectory {
protected:
    LoadReport load(Objects& store) {
        std::unique_ptr<LoadTask> task = files.beginLoad(store);
        task->run({});
        return task->finish(store);
    }
    SaveSummary save(Objects& store, const SaveOptions& options = {}) {
        std::unique_ptr<SaveTask> task = files.beginSave(store, options);
        task->run({});
        return task->finish(store);
    }
    // Every category's file is written, the others empty, so that a load finds none missing and
    // the gifts are the only records.
    void writeGifts(const QByteArray& lines) {
        for (const QString& name : files.fileNames())
            write(name, {});
        write(files.fileNames()[gifts], lines);
    }

    FileStorage files;
};

TEST_F(FileStorageTest, ASecondLoadBringsTheStoreToTheFilesInsteadOfDoublingIt) {
    writeGifts(formatLine(giftNamed("Кружка", 5)));
    Objects store;
    const LoadReport first = load(store);
    EXPECT_EQ(first.summary.totalRecords(), 1u);
    EXPECT_FALSE(first.refresh.any());

    // The file now holds the old line and a new one. The store has 1 record, so reading everything
    // again would make 3; the expected 2 means that only the new line was added.
    write(files.fileNames()[gifts],
          readAll(files.fileNames()[gifts]) + formatLine(giftNamed("Ложка", 7)));
    const LoadReport second = load(store);
    ASSERT_EQ(store.size(gifts), 2u) << "the record read before is not read twice";
    EXPECT_TRUE(second.refresh.refreshed[gifts]);
    EXPECT_EQ(second.refresh.added[gifts], 1u);
    EXPECT_EQ(store.gif[1].namegift, "Ложка");
}

TEST_F(FileStorageTest, ASaveWritesThePendingRecordsAndSaysWhenTheyAreOnTheDisk) {
    writeGifts({});
    Objects store;
    load(store);
    store.pushPending(giftNamed("Ваза", 9));
    std::array<std::size_t, CategoryCount> durable{};
    SaveOptions options;
    // Copies the counts when called, so that the check after the save can tell that the callback
    // came and with which numbers.
    options.whenDurable = [&](const std::array<std::size_t, CategoryCount>& written) {
        durable = written;
    };
    const SaveSummary summary = save(store, options);
    EXPECT_EQ(summary.written[gifts], 1u);
    EXPECT_EQ(durable[gifts], 1u);
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_EQ(readAll(files.fileNames()[gifts]), formatLine(giftNamed("Ваза", 9)));
}

// The plan is taken when the task begins: a record added while the worker
// writes stays pending for the next save.
TEST_F(FileStorageTest, ARecordAddedWhileTheSaveRunsStaysPending) {
    writeGifts({});
    Objects store;
    store.pushPending(giftNamed("Ваза", 9));
    std::unique_ptr<SaveTask> task = files.beginSave(store, {});
    // Added after beginSave has taken its plan but before the worker runs, which fixes the order
    // without needing a second thread.
    store.pushPending(giftNamed("Блюдо", 3));
    task->run({});
    EXPECT_EQ(task->finish(store).written[gifts], 1u);
    ASSERT_EQ(store.pendingCount(), 1u);
    // The count alone could be right with the wrong record left over; the name shows that it is
    // the late one.
    EXPECT_EQ(store.gif[store.gif.pending().front()].namegift, "Блюдо");
}

TEST_F(FileStorageTest, ACategoryThatCannotBeWrittenStaysPendingAndIsNamed) {
    writeGifts({});
    ASSERT_TRUE(QFile::remove(files.fileNames()[gifts]));
    // A directory in the file's place can't be opened for writing even by root, whom file
    // permissions wouldn't stop.
    ASSERT_TRUE(QDir().mkdir(files.fileNames()[gifts]));
    Objects store;
    store.pushPending(giftNamed("Ваза", 9));
    // A second category that can be written, to show that one failure doesn't hold back the
    // others.
    store.pushPending(Repair());
    try {
        save(store);
        FAIL() << "the save reported success";
    } catch (const SaveError& e) {
        // The error carries the summary of what did get written, so a caller can still tell the
        // saved categories from the failed one.
        EXPECT_EQ(e.summary.written[gifts], 0u);
        EXPECT_EQ(e.summary.written[CategoryTraits<Repair>::index], 1u);
    }
    EXPECT_EQ(store.pendingCount(gifts), 1u);
    EXPECT_EQ(store.pendingCount(CategoryTraits<Repair>::index), 0u);
}

TEST_F(FileStorageTest, ASaveCancelledBeforeItWritesChangesNoFile) {
    writeGifts("old\r\n");
    Objects store;
    store.pushPending(giftNamed("Ваза", 9));
    std::unique_ptr<SaveTask> task = files.beginSave(store, {});
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before run, so the outcome doesn't depend on timing. finish is never
    // called, and the record stays pending.
    EXPECT_THROW(task->run({{}, stop.get_token(), {}}), WorkCancelled);
    EXPECT_EQ(readAll(files.fileNames()[gifts]), "old\r\n");
    EXPECT_EQ(store.pendingCount(), 1u);
}

// Starts in a directory without any category file, so the count falls from CategoryCount to one
// less after the first write, then to none.
TEST_F(FileStorageTest, NamesTheMissingFilesAndCreatesThemWithoutTouchingOnesThere) {
    EXPECT_EQ(files.missingSources().size(), CategoryCount);
    write(files.fileNames()[gifts], "kept\r\n");
    EXPECT_EQ(files.missingSources().size(), CategoryCount - 1);
    files.createSources();
    EXPECT_TRUE(files.missingSources().isEmpty());
    EXPECT_EQ(readAll(files.fileNames()[gifts]), "kept\r\n");
}

TEST_F(FileStorageTest, SaysWhereTheRecordsLiveWithoutADatabase) {
    const StoragePlace place = files.place();
    EXPECT_FALSE(place.database);
    EXPECT_EQ(QDir(place.folder), QDir::current());
    EXPECT_EQ(place.remembered, place.folder);
    // No other window holds the folder: a change there came from another program.
    EXPECT_EQ(files.conflictSource().kind, ConflictSource::Kind::OtherProgram);
}

} // namespace
