// A rewrite killed with SIGKILL at spread-out moments. After every kill,
// once the journal it left is settled, the file must hold exactly its old
// bytes or exactly its new ones, nothing else may be left in the folder,
// and the file must load without error.

#include "CategoryDirectory.h"
#include "CategorySave.h"
#include "KilledSaver.h"

#include <QDir>
#include <chrono>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int repair = 5;

// Lines enough that the rewrite takes a while; a blank line, a short one and
// a last line without a line end among them.
QByteArray oldRepairFile() {
    QByteArray bytes;
    for (int i = 0; i < 40000; ++i) {
        bytes += QByteArray::number(i) + ";1;Серый;Утюг " + QByteArray::number(i) +
                 ";Tefal;1;Не греет;5;Низкая\r\n";
        if (i == 100)
            bytes += "\r\n300;2;Белый;Фен\n";
    }
    return bytes + "1;1;a;Последний;m;1;c;1;d";
}

class RewriteCrash : public ::testing::Test {
protected:
    void resetToOldFiles() {
        QDir folder(dir_.path());
        for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            ASSERT_TRUE(folder.remove(entry));
        dir_.writeAllEmpty();
        dir_.write(repair, old_);
    }
    int countLeftovers() const {
        return int(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size()) -
               CategoryCount;
    }

    CategoryDirectory dir_;
    const QByteArray old_ = oldRepairFile();
};

TEST_F(RewriteCrash, TheFileIsOldOrNewAfterEachKill) {
    ASSERT_TRUE(dir_.isValid());
    resetToOldFiles();
    const std::optional<WholeSave> whole = saveWhole(REWRITE_SAVER_PATH, dir_.path());
    ASSERT_TRUE(whole);
    ASSERT_TRUE(WIFEXITED(whole->status) && WEXITSTATUS(whole->status) == 0) << whole->status;
    const QByteArray wanted = dir_.read(repair);
    ASSERT_NE(wanted, old_);

    constexpr int kills = 48;
    int killedBySignal = 0, stayedOld = 0, becameNew = 0, finished = 0, leftovers = 0;
    for (int i = 0; i < kills; ++i) {
        resetToOldFiles();
        const std::optional<int> status =
            killSaverAfter(REWRITE_SAVER_PATH, dir_.path(), whole->took * 6 / 5 * i / kills);
        ASSERT_TRUE(status);
        if (WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
            ++killedBySignal;
        for (const SettledJournal& s : settleLeftoverJournals(dir_.names()))
            finished += s.keptBatch ? 1 : 0;
        const QByteArray now = dir_.read(repair);
        if (now == old_)
            ++stayedOld;
        else if (now == wanted)
            ++becameNew;
        else
            ADD_FAILURE() << "kill " << i << ": the file is neither old nor new (" << now.size()
                          << " bytes)";
        leftovers += countLeftovers();
        LoadSummary summary;
        ASSERT_NO_THROW(loadIntoStore(dir_.names(), &summary)) << "kill " << i;
    }
    std::cout << "rewrite took " << std::chrono::duration<double, std::milli>(whole->took).count()
              << " ms; " << kills << " kills, " << killedBySignal << " landed: " << stayedOld
              << " left the old file, " << becameNew << " the new one (" << finished
              << " finished from the journal); files left behind: " << leftovers << '\n';
    EXPECT_EQ(killedBySignal, kills);
    EXPECT_GE(stayedOld, 1);
    EXPECT_EQ(leftovers, 0);
}

} // namespace
