// Cancelling the load and save commands, and the progress they report.

#include "../core/WorkingDirectory.h"
#include "CategoryLoad.h"
#include "CategorySave.h"
#include "TextBridge.h"

#include <gtest/gtest.h>
#include <stop_token>

namespace {

// Checks that a load or save reports rising progress and that cancelling one leaves no trace. Each
// test starts in a temporary directory with 3000 identical lines in every category file, so a test
// can change the files freely. A cancel arrives either as false returned from the progress
// callback or through a stop token already stopped before the call, and both must surface as
// WorkCancelled. The callbacks write to the fixture's shares, which also serves as their call
// counter.
class Cancel : public InTemporaryDirectory {
protected:
    void SetUp() override {
        textbridge::fixNarrowCodePage("UTF-8");
        InTemporaryDirectory::SetUp();
        QByteArray lines;
        // A line takes 44 to 47 bytes in UTF-8, so a file comes to about 140 KB, far more than the
        // chunk sizes the tests pass.
        for (int i = 0; i < 3000; ++i)
            lines += QByteArray::number(i) + ";1;белый;Чайник;Tefal;2;3;4;5;\r\n";
        for (const QString& name : names)
            write(name, lines);
    }

    // Progress that records what it is told and cancels after `calls` reports.
    WorkControl cancellingAfter(int calls) {
        // The count is the size of shares, not a counter of its own, so shares must be empty when
        // the work starts. With calls = 1 the first report makes the size 1, 1 < 1 is false, and
        // the work is told to stop.
        return {[this, calls](double share) {
                    shares.push_back(share);
                    return int(shares.size()) < calls;
                },
                {},
                {}};
    }

    const CategoryFileNames names = defaultCategoryFileNames();
    std::vector<double> shares;
};

TEST_F(Cancel, ProgressRisesToOneOnAFinishedLoad) {
    const WorkControl control{[this](double share) {
                                  shares.push_back(share);
                                  return true;
                              },
                              {},
                              {}};
    const LoadResult result = loadCategoryFiles(names, control, {.threads = 2, .chunkBytes = 512});
    // Six files of 3000 lines each.
    EXPECT_EQ(result.summary.totalRecords(), 18000u);
    ASSERT_FALSE(shares.empty());
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_GE(shares.front(), 0.0);
    EXPECT_EQ(shares.back(), 1.0);
}

TEST_F(Cancel, ACancelledLoadAppendsNothing) {
    Objects store;
    // A record already waiting in the store, to show that a cancelled load leaves earlier records
    // alone.
    store.gif.pushPending(Gift());
    for (unsigned threads : {1u, 4u}) {
        shares.clear();
        // Tiny runs: the load reports between them, and the first report cancels.
        EXPECT_THROW(
            {
                LoadResult result = loadCategoryFiles(names, cancellingAfter(1),
                                                      {.threads = threads, .chunkBytes = 64});
                appendLoaded(store, std::move(result.records));
            },
            WorkCancelled)
            << threads;
        // No worker may report again once a report has returned false, with four threads as with
        // one.
        EXPECT_EQ(shares.size(), 1u);
    }
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(loadCategoryFiles(names, {{}, stop.get_token(), {}}), WorkCancelled);
    // Index 3 is the gift category, which still holds just the record pushed above.
    for (int k = 0; k < CategoryCount; ++k)
        EXPECT_EQ(store.size(k), k == 3 ? 1u : 0u);
    EXPECT_EQ(store.pendingCount(), 1u);
}

TEST_F(Cancel, ACancelledSaveChangesNoFileAndKeepsEveryRecordPending) {
    QFile::remove(names[5]); // a missing file is not created either
    std::array<QByteArray, CategoryCount> before;
    for (int k = 0; k < CategoryCount; ++k)
        before[k] = readAll(names[k]);
    // Large enough for the save to report between its slices of writing.
    Objects store;
    for (int i = 0; i < 150000; ++i) {
        store.deliv.pushPending(
            Delivery(i, 1, "белый", "Холодильник ХМ 4208", "Атлант", 1, 2, 3, 4));
        store.rep.pushPending(Repair(i, 1, "c", "n", "m", 1, "d", 2, "Сложный"));
    }
    std::stop_source stopped;
    stopped.request_stop();
    // Cancelled at the first report, in the middle of writing, and before it starts.
    for (const WorkControl& control :
         {cancellingAfter(1), WorkControl{{}, stopped.get_token(), {}}}) {
        EXPECT_THROW(savePending(store, names, control), WorkCancelled);
        for (int k = 0; k < CategoryCount; ++k)
            EXPECT_EQ(readAll(names[k]), before[k]) << k;
        EXPECT_EQ(store.pendingCount(0), 150000u);
        EXPECT_EQ(store.pendingCount(5), 150000u);
        // Six files from SetUp less the one removed.
        EXPECT_EQ(QDir().entryList(QDir::Files).size(), 5) << "no temporary file left behind";
    }
    // Only the first control has a callback; the stopped one adds nothing to shares.
    EXPECT_EQ(shares.size(), 1u);

    const WorkControl control{[this](double share) {
                                  shares.push_back(share);
                                  return true;
                              },
                              {},
                              {}};
    // Drops the share left by the cancelled save, which would otherwise break the ascending order
    // checked below.
    shares.clear();
    const SaveSummary summary = savePending(store, names, control);
    EXPECT_EQ(summary.written[0], 150000u);
    EXPECT_TRUE(summary.created[5]);
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_EQ(shares.back(), 1.0);
    // The save appends, so the old 3000 lines still lead the file.
    EXPECT_TRUE(readAll(names[0]).startsWith(before[0]));
    EXPECT_TRUE(readAll(names[5]).startsWith("0;1;c;n;m;1;d;2;Сложный\r\n"));
}

} // namespace
