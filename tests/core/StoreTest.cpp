/*
 * Exercises the store from its in-memory queues and pointer grid up to loading, refreshing and
 * saving the category files. A load takes two steps: loadCategoryFiles parses the files into a
 * result, and appendLoaded moves its records into the queues without marking them pending.
 * savePending then writes the pending records and clears their marks in each category that
 * succeeded. A category's number is its index in the file names, the summaries and the refresh
 * flags alike: 0 is Delivery.txt, 1 NotDelivery.txt and 3 Gift.txt.
 */
#include "CategoryLine.h"
#include "CategoryLoad.h"
#include "CategoryRefresh.h"
#include "CategorySave.h"
#include "FileFailure.h"
#include "Objects.h"
#include "SummaryMessages.h"
#include "WorkingDirectory.h"

#include <QDir>
#include <cerrno>
#include <gtest/gtest.h>

namespace {

TEST(Store, StartsEmptyWithAnEmptyGrid) {
    Objects store;
    for (int k = 0; k < CategoryCount; ++k) {
        EXPECT_EQ(store.size(k), 0u);
        EXPECT_EQ(store.pendingCount(k), 0u);
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(store.Matrix._get(i, j), nullptr);
    }
}

TEST(Store, KeepsEqualRecordsInTheOrderOfAppending) {
    Objects store;
    const Gift first(1, 1, "a", "b", "c", 1, 1, 1, 1, "g");
    Gift second = first;
    second.cost = 2;
    store.gif.push(first);
    store.gif.push(first);
    store.gif.push(second);
    ASSERT_EQ(store.gif.size(), 3u);
    EXPECT_EQ(store.gif[0].cost, 1);
    EXPECT_EQ(store.gif[1].cost, 1);
    EXPECT_EQ(store.gif[2].cost, 2);
    // Index 3 is left out because it is the queue the gifts went into; the others must stay
    // untouched.
    for (int k : {0, 1, 2, 4, 5})
        EXPECT_EQ(store.size(k), 0u) << k;
}

TEST(Store, KeepsItsOwnCopy) {
    Objects store;
    Util record;
    record.defectcause = "удар";
    store.uti.push(record);
    record.defectcause = "изменено";
    record.weight = 7;
    EXPECT_EQ(store.uti[0].defectcause, "удар");
    EXPECT_EQ(store.uti[0].weight, 0);
}

TEST(Store, RemembersWhichRecordsAwaitSavingAcrossLoadedOnes) {
    Objects store;
    store.rep.pushPending(Repair(1, 0, "", "", "", 0, "", 0, ""));
    store.rep.push(Repair(2, 0, "", "", "", 0, "", 0, ""));
    store.rep.pushPending(Repair(3, 0, "", "", "", 0, "", 0, ""));
    // pending() lists positions in the queue, not records, hence the double indexing below. Here
    // it holds 0 and 2, skipping the record at 1 that was pushed as loaded.
    ASSERT_EQ(store.rep.pending().size(), 2u);
    EXPECT_EQ(store.rep[store.rep.pending()[0]].cost, 1);
    EXPECT_EQ(store.rep[store.rep.pending()[1]].cost, 3);
    EXPECT_EQ(store.pendingCount(), 2u);

    // markSaved drops marks from the oldest end and leaves the records in place: after 1, position
    // 0 is no longer pending and position 2 still is.
    store.rep.markSaved(1);
    ASSERT_EQ(store.rep.pending().size(), 1u);
    EXPECT_EQ(store.rep[store.rep.pending()[0]].cost, 3);
    // A count above the number still pending, 5 against 1, clears them all instead of failing.
    store.rep.markSaved(5);
    EXPECT_TRUE(store.rep.pending().empty());
    EXPECT_EQ(store.rep.size(), 3u);
}

// Whole runs from a load and single records from the add command share one
// order of positions, whichever way they were appended.
TEST(Store, NumbersRecordsAcrossRunsAndSingleAppendsInOrder) {
    RecordQueue<NotDelivery> queue;
    auto record = [](int32_t cost) { return NotDelivery(cost, 0, "", "", "", 0, 0, 0); };
    queue.push(record(0));
    std::vector<NotDelivery> run;
    for (int32_t cost = 1; cost <= 3000; ++cost)
        run.push_back(record(cost));
    // The run lands on positions 1 to 3000 behind the single record at 0. Each cost equals its
    // position, so one comparison per index finds a lost, doubled or misplaced record.
    queue.pushRun(std::move(run));
    // An empty run must take no position and must not stop the iterator; otherwise cost 3001 would
    // not sit at index 3001.
    queue.pushRun({});
    for (int32_t cost = 3001; cost <= 5000; ++cost)
        queue.pushPending(record(cost));

    ASSERT_EQ(queue.size(), 5001u);
    for (std::size_t i = 0; i < queue.size(); ++i)
        ASSERT_EQ(queue[i].cost, static_cast<int32_t>(i));
    int32_t expected = 0;
    for (const NotDelivery& r : queue)
        ASSERT_EQ(r.cost, expected++);
    EXPECT_EQ(expected, 5001);
    EXPECT_EQ(queue.iteratorAt(4321)->cost, 4321);
    EXPECT_TRUE(queue.iteratorAt(5001) == queue.end());
    ASSERT_EQ(queue.pending().size(), 2000u);
    EXPECT_EQ(queue[queue.pending().front()].cost, 3001);
    EXPECT_EQ(queue[queue.pending().back()].cost, 5000);
}

TEST(Grid, TypedFrontStoresUntypedPointersWithoutOwningThem) {
    Objects store;
    Delivery delivery;
    Repair repair;
    store.Matrix.add(&delivery, 0, 0);
    store.Matrix.add(&repair, 1, 2);
    // The expected pointer goes through Interface* before void*, because a void* may only be cast
    // back to the type it was made from. Code reading a cell must therefore cast it to Interface*,
    // not to the leaf.
    EXPECT_EQ(store.Matrix._get(0, 0), static_cast<void*>(static_cast<Interface*>(&delivery)));
    EXPECT_EQ(store.Matrix._get(1, 2), static_cast<void*>(static_cast<Interface*>(&repair)));
    EXPECT_EQ(store.Matrix._get(2, 2), nullptr);

    store.Matrix._get(1, 2) = nullptr; // _get hands out the cell itself
    EXPECT_EQ(store.Matrix._get(1, 2), nullptr);
}

TEST(Grid, RefusesCellsOutsideThreeByThree) {
    Objects store;
    Gift gift;
    EXPECT_THROW(store.Matrix.add(&gift, 3, 0), std::out_of_range);
    // A negative index has to be refused on its own, since a check of the upper bound alone would
    // let -1 through.
    EXPECT_THROW(store.Matrix.add(&gift, 0, -1), std::out_of_range);
    EXPECT_THROW(store.Matrix._get(0, 3), std::out_of_range);
}

class LoadAndSave : public InTemporaryDirectory {
protected:
    const CategoryFileNames names = defaultCategoryFileNames();

    void writeAllEmpty() {
        for (const QString& name : names)
            write(name, {});
    }
};

TEST_F(LoadAndSave, LoadsEachFileIntoItsOwnQueueInFileOrder) {
    writeAllEmpty();
    write("Delivery.txt", "1;1;a;b;c;1;1;1;1;\r\n2;1;a;b;c;1;1;1;1;\r\n");
    write("Repair.txt", "7;1;a;b;c;1;d;1;трудно\r\n");
    Objects store;
    LoadResult result = loadCategoryFiles(names);
    appendLoaded(store, std::move(result.records));
    ASSERT_EQ(store.deliv.size(), 2u);
    EXPECT_EQ(store.deliv[0].cost, 1);
    EXPECT_EQ(store.deliv[1].cost, 2);
    ASSERT_EQ(store.rep.size(), 1u);
    EXPECT_EQ(store.rep[0].repairdifficult, "трудно");
    EXPECT_EQ(store.size(1) + store.size(2) + store.size(3) + store.size(4), 0u);
    EXPECT_EQ(result.summary.totalRecords(), 3u);
    // Loaded records must not count as pending, or the next save would append them again to the
    // file they came from.
    EXPECT_EQ(store.pendingCount(), 0u);
}

// A large file is read in segments side by side; they must join up exactly.
TEST_F(LoadAndSave, ReadsALargeFileWholeAndInOrder) {
    QByteArray big;
    big.reserve(40 << 20);
    // The line numbers make swapped, repeated or missing pieces visible, and the extra 12345 bytes
    // take the size past a round 40 MiB, so the reading cannot rely on an even division.
    for (int line = 0; big.size() < (40 << 20) + 12345; ++line)
        big += QByteArray::number(line) + ";1;белый;Чайник " + QByteArray::number(line % 977) +
               ";Bosch;3;4;5;\r\n";
    write("Delivery.txt", big);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing both 40 MiB arrays.
    EXPECT_TRUE(readCategoryFile("Delivery.txt", 0).bytes == big);
}

TEST_F(LoadAndSave, AMissingFileStopsTheLoadBeforeAnyRecordIsMade) {
    writeAllEmpty();
    write("Delivery.txt", "1;1;a;b;c;1;1;1;1;\r\n");
    // Delivery.txt stays valid and comes earlier in the order, yet the load must throw rather than
    // return its record.
    ASSERT_TRUE(QFile::remove("Gift.txt"));
    try {
        loadCategoryFiles(names);
        FAIL() << "load without Gift.txt succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("Gift.txt")) << e.what();
    }
}

// A refresh reads the files read before a second time; what fails there is
// reported as data, naming the file.
TEST_F(LoadAndSave, ARefreshThatCannotReadAFileSaysWhichAndWhy) {
    writeAllEmpty();
    ASSERT_TRUE(QFile::remove("Gift.txt"));
    ASSERT_TRUE(QDir().mkdir("Gift.txt")); // opens, but reads fail with EISDIR
    std::array<bool, CategoryCount> refreshed{};
    // Only flagged categories are to be read again, so the flag for index 3 is what leads
    // takeSnapshots to the folder.
    refreshed[3] = true;
    try {
        takeSnapshots(names, refreshed);
        FAIL() << "a folder in Gift.txt's place was read";
    } catch (const FileError& e) {
        EXPECT_EQ(e.failure().kind, FileFailure::Kind::RefreshReadFailed)
            << kindName(e.failure().kind);
        EXPECT_EQ(e.failure().path, QDir::current().absoluteFilePath("Gift.txt"));
        EXPECT_EQ(e.failure().error, EISDIR);
    }
}

TEST_F(LoadAndSave, ARefreshOfOtherBytesThanTheLoadParsedChangesNothing) {
    writeAllEmpty();
    write("Delivery.txt", "1;1;a;b;c;1;1;1;1;\r\n");
    Objects store;
    LoadResult first = loadCategoryFiles(names);
    appendLoaded(store, std::move(first.records));
    LoadResult second = loadCategoryFiles(names);
    // The second load has already parsed the old bytes, so the snapshot taken below sees different
    // ones. Writing before that load would make the two agree and the test would no longer reach
    // the refusal.
    write("Delivery.txt", "2;1;a;b;c;1;1;1;1;\r\n3;1;a;b;c;1;1;1;1;\r\n");
    try {
        appendOrRefresh(store, std::move(second.records),
                        takeSnapshots(names, categoriesToRefresh(store)));
        FAIL() << "a file changed between its two reads was refreshed";
    } catch (const FileError& e) {
        EXPECT_EQ(e.failure().kind, FileFailure::Kind::ChangedWhileReading)
            << kindName(e.failure().kind);
        EXPECT_EQ(e.failure().path, QDir::current().absoluteFilePath("Delivery.txt"));
    }
    // The refusal must come before any change to the queue: it still holds the one record of the
    // first load, neither doubled nor replaced by the two new lines.
    ASSERT_EQ(store.deliv.size(), 1u);
    EXPECT_EQ(store.deliv[0].cost, 1);
}

TEST_F(LoadAndSave, CountsShortLinesAndUnparsedIntegersWithTheirLineNumbers) {
    writeAllEmpty();
    write("NotDelivery.txt", "1;2;a;b;c;3;4;5;\r\n\r\nx;2;a;b;c;3;4;5;\r\n1;2;a\r\n");
    const LoadResult result = loadCategoryFiles(names);
    const FileLoadSummary& file = result.summary.files[1];
    EXPECT_EQ(file.records, 3u);
    EXPECT_EQ(file.shortLines, 1u);
    EXPECT_EQ(file.unparsedLines, 1u);
    EXPECT_EQ(file.problemLines, (std::vector<std::size_t>{3, 4}));
    EXPECT_TRUE(messages::loadSummaryText(result.summary).contains("NotDelivery.txt"));
}

TEST_F(LoadAndSave, SaveWritesOnlyPendingRecordsOnceAndCreatesMissingFiles) {
    write("Gift.txt", "1;1;a;b;c;1;1;1;1;g;\r\n");
    Objects store;
    store.gif.push(Gift()); // as if loaded: never written back
    const Gift added(5, 1, "синий", "Фен", "Braun", 1, 2, 3, 4, "Расчёска");
    store.gif.pushPending(added);

    const SaveSummary first = savePending(store, names);
    EXPECT_EQ(first.written[3], 1u);
    EXPECT_EQ(readAll("Gift.txt"), "1;1;a;b;c;1;1;1;1;g;\r\n" + formatLine(added));
    for (const QString& name : names)
        EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
    // A category with nothing pending still gets its file, created empty.
    EXPECT_EQ(readAll("Delivery.txt"), "");
    EXPECT_EQ(store.pendingCount(), 0u);

    // A second save finds no marks left. If the first had kept them, the added gift would appear
    // twice in the file.
    EXPECT_EQ(savePending(store, names).total(), 0u);
    EXPECT_EQ(readAll("Gift.txt"), "1;1;a;b;c;1;1;1;1;g;\r\n" + formatLine(added));
}

TEST_F(LoadAndSave, AFailedCategoryKeepsItsRecordsPendingWhileOthersAreWritten) {
    writeAllEmpty();
    ASSERT_TRUE(QFile::remove("Gift.txt"));
    // A folder under the file's name makes writing this one category fail while the other files
    // stay usable.
    ASSERT_TRUE(QDir().mkdir("Gift.txt"));
    Objects store;
    store.gif.pushPending(Gift());
    store.deliv.pushPending(Delivery());
    try {
        savePending(store, names);
        FAIL() << "save into a directory succeeded";
    } catch (const SaveError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("Gift.txt")) << e.what();
        // The error carries the summary of what was written despite the failure, so a caller can
        // still report the delivery.
        EXPECT_EQ(e.summary.written[0], 1u);
    }
    // The gift stays pending for a later save, while the delivery's mark is gone, so repeating the
    // save cannot write it a second time.
    EXPECT_EQ(store.gif.pending().size(), 1u);
    EXPECT_EQ(store.deliv.pending().size(), 0u);
    EXPECT_EQ(readAll("Delivery.txt"), formatLine(Delivery()));
}

} // namespace
