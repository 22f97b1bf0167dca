// The window's recovery file as a save's worker uses it: the save's hooks
// hold their own share of the keeper, so that they still reach the file
// once the window has let go of it.

#include "RecoveryKeeper.h"
#include "Objects.h"
#include "TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

class Keeper : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        previous = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(root.filePath("state")));
        ASSERT_TRUE(QDir().mkpath(root.filePath("work")));
    }
    void TearDown() override { qputenv("XDG_STATE_HOME", previous); }

    TemporaryFolder root;
    QByteArray previous;
    Objects store;
};

TEST_F(Keeper, ASavesHooksStillReachTheFileOnceTheWindowHasLetGoOfIt) {
    store.pushPending(Gift());
    store.pushPending(Gift());
    auto keeper = std::make_shared<RecoveryKeeper>(store);
    keeper->use(std::make_unique<recovery::RecoveryFile>(root.filePath("work")));
    ASSERT_TRUE(keeper->keepsPending());
    const QString path = keeper->file()->path();
    ASSERT_EQ(recovery::readFile(path).entries.size(), 2u);

    const SaveOptions hooks = keeper->saveHooks();
    EXPECT_EQ(hooks.journalNote, path);
    keeper.reset(); // the window goes while its save still runs

    const int gift = 3;
    hooks.beforeAppend(gift, 0, QByteArray("1;1;c;n;m;1;1;1;1;g;\r\n"), 1);
    EXPECT_EQ(recovery::readFile(path).batches.size(), 1u) << "the batch going in is marked";
    std::array<std::size_t, CategoryCount> written{};
    written[gift] = 1;
    hooks.whenDurable(written);
    EXPECT_EQ(recovery::readFile(path).entries.size(), 1u) << "the saved record left the file";
}

} // namespace
