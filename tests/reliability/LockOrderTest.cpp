// Loads and saves of several programs on one folder at once: every load,
// save and settle takes the files' locks in category order, one after
// another, so that no two wait for each other crosswise and every round of
// every program ends.

#include "CategoryDirectory.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

TEST(LockOrder, LoadsAndSavesOfSeveralProgramsAtOnceFinishEveryRound) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    constexpr int savers = 3, loaders = 3, rounds = 40;
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < savers + loaders; ++i) {
        auto worker = std::make_unique<QProcess>();
        worker->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        worker->start(QStringLiteral(LOCK_ORDER_WORKER_PATH),
                      {dir.path(), i < savers ? "save" : "load", QString::number(rounds)});
        ASSERT_TRUE(worker->waitForStarted());
        workers.push_back(std::move(worker));
    }
    // Crosswise waits would never end; a minute and a half is far more
    // than the rounds take.
    const QDeadlineTimer deadline(90000);
    bool allEnded = true;
    for (auto& worker : workers) {
        if (!worker->waitForFinished(int(std::max<qint64>(1, deadline.remainingTime())))) {
            allEnded = false;
            worker->kill();
            worker->waitForFinished();
            continue;
        }
        EXPECT_EQ(worker->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(worker->exitCode(), 0);
    }
    ASSERT_TRUE(allEnded) << "loads and saves waited for each other and never ended";
    for (int k = 0; k < CategoryCount; ++k)
        EXPECT_EQ(dir.read(k).count('\n'), savers * rounds) << k;
}

} // namespace
