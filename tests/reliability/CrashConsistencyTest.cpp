// A save killed with SIGKILL at spread-out moments. After every kill, once
// the journals it left are settled, each category file must hold exactly
// its old bytes or its old bytes with every new line, nothing else may be
// left in the folder, and the files must load without error.

#include "CategoryDirectory.h"
#include "CrashBatch.h"
#include "KilledSaver.h"

#include <QDir>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* oldLines[CategoryCount] = {
    "1;1;Red;Old;Mark;1;1;1;1;\r\n2;2;Red;Old;Mark;2;2;2;2;\r\n",
    "2;2;Red;Old;Mark;2;2;2;\r\n",
    "3;3;Red;Old;Mark;3;3;3;3;Old;\r\n",
    "4;4;Red;Old;Mark;4;4;4;4;Old", // no line end: the save adds one first
    "5;5;Red;Old;Mark;5;Old;5;5\r\n",
    "", // an empty Repair.txt (a missing one would stop the load by design)
};

class CrashConsistency : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        Objects store;
        pushCrashBatch(store);
        const auto lines = pendingBytes(store);
        for (int k = 0; k < CategoryCount; ++k) {
            old_[k] = oldLines[k];
            const QByteArray joint = old_[k].isEmpty() || old_[k].endsWith('\n') ? "" : "\r\n";
            new_[k] = old_[k] + joint + lines[k];
        }
    }

    // The old files and nothing else: leftovers of the last kill go too.
    void resetToOldFiles() {
        QDir dir(dir_.path());
        for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            ASSERT_TRUE(dir.remove(entry));
        for (int k = 0; k < CategoryCount; ++k)
            dir_.write(k, old_[k]);
    }

    int countLeftovers() const {
        int leftovers = 0;
        for (const QString& entry :
             QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            const auto names = defaultCategoryFileNames();
            if (std::find(names.begin(), names.end(), entry) == names.end())
                ++leftovers;
        }
        return leftovers;
    }

    CategoryDirectory dir_;
    std::array<QByteArray, CategoryCount> old_, new_;
};

TEST_F(CrashConsistency, EveryFileIsOldOrCompleteAfterEachKill) {
    // One save left alone shows how long a save takes and what it leaves.
    resetToOldFiles();
    const std::optional<WholeSave> whole = saveWhole(CRASH_SAVER_PATH, dir_.path());
    ASSERT_TRUE(whole);
    ASSERT_TRUE(WIFEXITED(whole->status) && WEXITSTATUS(whole->status) == 0) << whole->status;
    for (int k = 0; k < CategoryCount; ++k)
        ASSERT_EQ(dir_.read(k), new_[k]) << k;

    constexpr int kills = 64;
    int killedBySignal = 0, allOld = 0, allNew = 0, mixed = 0, leftovers = 0;
    int kept = 0, cutBack = 0, untouched = 0;
    std::array<int, CategoryCount> newFiles{};
    for (int i = 0; i < kills; ++i) {
        resetToOldFiles();
        // Spread over the save and a little past it, the first kill right at
        // its start.
        const std::optional<int> status =
            killSaverAfter(CRASH_SAVER_PATH, dir_.path(), whole->took * 6 / 5 * i / kills);
        ASSERT_TRUE(status);
        if (WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
            ++killedBySignal;

        // What the killed save left half done, the next start settles:
        // every journal is used up and every file old or complete.
        const std::vector<SettledJournal> settled = settleLeftoverJournals(dir_.names());
        for (const SettledJournal& s : settled)
            (s.keptBatch ? kept : s.cutBack ? cutBack : untouched) += 1;
        int newCount = 0;
        for (int k = 0; k < CategoryCount; ++k) {
            const QByteArray now = dir_.read(k);
            if (now == new_[k]) {
                ++newCount;
                ++newFiles[k];
            } else {
                EXPECT_EQ(now, old_[k])
                    << "kill " << i << ": " << dir_.name(k).toStdString()
                    << " is neither old nor complete (" << now.size() << " bytes)";
            }
        }
        (newCount == 0 ? allOld : newCount == CategoryCount ? allNew : mixed) += 1;
        leftovers += countLeftovers();

        LoadSummary summary;
        ASSERT_NO_THROW(loadIntoStore(dir_.names(), &summary)) << "kill " << i;
        for (const FileLoadSummary& file : summary.files)
            EXPECT_EQ(file.shortLines + file.unparsedLines, 0u) << "kill " << i;
    }

    std::cout << "save of " << 6 * crashBatchRecords << " records took "
              << std::chrono::duration<double, std::milli>(whole->took).count() << " ms; " << kills
              << " kills, " << killedBySignal << " landed: " << allOld << " left every file old, "
              << allNew << " every file complete, " << mixed
              << " some of each; files complete per category:";
    for (int n : newFiles)
        std::cout << ' ' << n;
    std::cout << "; journals settled: " << kept << " batches whole and kept, " << cutBack
              << " cut back, " << untouched
              << " with nothing appended; files left behind: " << leftovers << '\n';
    // The saver never ends on its own, so a kill that did not land means it
    // failed; the first kill comes before any file can have been replaced.
    EXPECT_EQ(killedBySignal, kills);
    EXPECT_GE(allOld, 1);
    EXPECT_EQ(leftovers, 0) << "a journal or temporary file stayed behind";
}

} // namespace
