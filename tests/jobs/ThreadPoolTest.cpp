// The process's workers: one per CPU the process may use, shared by every
// runJobs, also by one that a job of another starts, and never more of them
// at once than the pool has.
#include "ThreadPool.h"
#include "ParallelJobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <sched.h>
#include <set>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How many jobs run at once, at most, and on which threads.
class Occupancy {
public:
    void enter() {
        const int now = ++inside_;
        int seen = most_.load();
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {
        }
        const std::lock_guard lock(mutex_);
        threads_.insert(std::this_thread::get_id());
    }
    void leave() { --inside_; }

    int most() const { return most_.load(); }
    int inside() const { return inside_.load(); }
    std::set<std::thread::id> threads() const {
        const std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::atomic<int> inside_ = 0;
    std::atomic<int> most_ = 0;
    mutable std::mutex mutex_;
    std::set<std::thread::id> threads_;
};

// Keeps a job busy for a moment, so that several run at once when they can.
void spin() {
    const auto until = std::chrono::steady_clock::now() + 200us;
    while (std::chrono::steady_clock::now() < until) {
    }
}

TEST(ThreadPool, TheSharedPoolHasOneWorkerPerAllowedCpu) {
    EXPECT_GE(allowedCpuCount(), 1u);
    EXPECT_EQ(ThreadPool::shared().size(), allowedCpuCount());
    EXPECT_EQ(workerCount(0), allowedCpuCount());
    EXPECT_EQ(workerCount(3), 3u) << "an explicit count is the caller's";
    EXPECT_FALSE(ThreadPool::onWorkerThread());
}

TEST(ThreadPool, RunsEveryTaskOnItsWorkersAndFinishesThemBeforeItGoes) {
    std::atomic<int> ran = 0;
    std::atomic<int> onWorkers = 0;
    {
        ThreadPool pool(3);
        EXPECT_EQ(pool.size(), 3u);
        for (int i = 0; i < 100; ++i) {
            pool.submit([&] {
                spin();
                ++ran;
                if (ThreadPool::onWorkerThread())
                    ++onWorkers;
            });
        }
    }
    EXPECT_EQ(ran.load(), 100);
    EXPECT_EQ(onWorkers.load(), 100);
}

// Called from outside the pool: the caller does none of the jobs.
TEST(RunJobs, EveryJobRunsOnceOnThePoolsWorkersNeverMoreAtOnceThanItHas) {
    const unsigned poolSize = ThreadPool::shared().size();
    struct Case {
        std::size_t jobs;
        unsigned threads;
    };
    for (const Case c : {Case{1000, 0}, Case{7, 0}, Case{1000, 2}, Case{50, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.jobs << " jobs, " << c.threads << " threads");
        Occupancy occupancy;
        std::vector<std::atomic<int>> runs(c.jobs);
        std::atomic<int> onCaller = 0;
        const auto caller = std::this_thread::get_id();
        runJobs(c.jobs, c.threads, [&](std::size_t i) {
            occupancy.enter();
            ++runs[i];
            if (std::this_thread::get_id() == caller)
                ++onCaller;
            spin();
            occupancy.leave();
        });
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const auto& n) { return n == 1; }));
        const unsigned allowed = std::min(c.threads == 0 ? poolSize : c.threads, poolSize);
        EXPECT_LE(occupancy.most(), int(allowed));
        EXPECT_LE(occupancy.threads().size(), std::size_t(allowed));
        if (allowed > 1) {
            EXPECT_EQ(onCaller.load(), 0) << "the caller only waits and reports";
        }
    }
}

// A job that runs jobs of its own (a file read in segments inside the load
// of six files) takes them on the workers already running: no new thread,
// no more at once than the pool has, and no wait for a worker that is
// itself waiting.
TEST(RunJobs, JobsThatSplitAgainShareThePoolAndFinish) {
    const unsigned poolSize = ThreadPool::shared().size();
    Occupancy occupancy;
    constexpr std::size_t outer = 6;
    constexpr std::size_t inner = 200;
    std::vector<std::atomic<int>> runs(outer * inner);
    std::atomic<int> offPool = 0;
    runJobs(outer, 0, [&](std::size_t o) {
        runJobs(inner, 0, [&](std::size_t i) {
            occupancy.enter();
            if (!ThreadPool::onWorkerThread())
                ++offPool;
            ++runs[o * inner + i];
            spin();
            occupancy.leave();
        });
    });
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const auto& n) { return n == 1; }));
    EXPECT_LE(occupancy.most(), int(poolSize));
    EXPECT_LE(occupancy.threads().size(), std::size_t(poolSize));
    if (poolSize > 1) {
        EXPECT_EQ(offPool.load(), 0);
    }
}

struct FailureCase {
    const char* name;
    bool nested;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RunJobsFailure : public testing::TestWithParam<FailureCase> {};

// The failure is rethrown to the caller as it was thrown, once no job runs
// any more, and the jobs not yet started do not start.
TEST_P(RunJobsFailure, TheFailureReachesTheCallerOnceNoJobRuns) {
    Occupancy occupancy;
    std::atomic<int> started = 0;
    const auto body = [&](std::size_t i) {
        occupancy.enter();
        ++started;
        spin();
        occupancy.leave();
        if (i == 3)
            throw std::length_error("третья");
    };
    int insideAtThrow = -1;
    const auto run = [&] {
        try {
            runJobs(10000, 4, body);
        } catch (...) {
            insideAtThrow = occupancy.inside();
            throw;
        }
    };
    try {
        if (GetParam().nested)
            runJobs(2, 2, [&](std::size_t o) {
                if (o == 0)
                    run();
            });
        else
            run();
        ADD_FAILURE() << "no failure";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "третья");
    }
    EXPECT_EQ(insideAtThrow, 0);
    EXPECT_LT(started.load(), 10000) << "the jobs went on after the failure";
}

INSTANTIATE_TEST_SUITE_P(Callers, RunJobsFailure,
                         testing::Values(FailureCase{"FromOutside", false},
                                         FailureCase{"FromAJob", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop asked from another thread while every worker is inside a job: the
// running jobs finish, no other starts, and the caller gets WorkCancelled.
TEST(RunJobs, AStopWithSeveralThreadsLetsTheRunningJobsEndAndStartsNoMore) {
    const unsigned threads = std::min(4u, ThreadPool::shared().size());
    if (threads < 2)
        GTEST_SKIP() << "the process may use one CPU only";
    std::stop_source source;
    const WorkControl control{{}, source.get_token(), {}};
    ProgressMeter meter(control);
    Occupancy occupancy;
    std::atomic<int> started = 0;
    std::jthread stopper([&] {
        // Once every worker is inside a job.
        while (occupancy.inside() < int(threads))
            std::this_thread::yield();
        source.request_stop();
    });
    int insideAtThrow = -1;
    EXPECT_THROW(
        {
            try {
                runJobs(
                    100000, threads,
                    [&](std::size_t) {
                        occupancy.enter();
                        ++started;
                        while (!source.stop_requested())
                            std::this_thread::yield();
                        occupancy.leave();
                    },
                    meter, 0, 1);
            } catch (const WorkCancelled&) {
                insideAtThrow = occupancy.inside();
                throw;
            }
        },
        WorkCancelled);
    EXPECT_EQ(insideAtThrow, 0);
    EXPECT_EQ(started.load(), int(threads)) << "a job started after the stop";
    EXPECT_EQ(occupancy.threads().size(), std::size_t(threads));
}

// Under taskset (or a cpuset) the process may use fewer CPUs than the
// machine has; hardware_concurrency does not see that, the pool must.
TEST(ThreadPool, FollowsTheCpusTheProcessMayUse) {
    if (allowedCpuCount() < 2)
        GTEST_SKIP() << "the process may use one CPU only already";
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Only what the child checks decides its exit code.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            ::_exit(10);
        int failed = 0;
        if (allowedCpuCount() != 1)
            failed |= 1;
        if (workerCount(0) != 1)
            failed |= 2;
        if (ThreadPool::shared().size() != 1)
            failed |= 4;
        Occupancy occupancy;
        std::atomic<int> ran = 0;
        runJobs(64, 0, [&](std::size_t) {
            occupancy.enter();
            ++ran;
            occupancy.leave();
        });
        if (ran != 64 || occupancy.most() != 1 || occupancy.threads().size() != 1)
            failed |= 8;
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 10) << "sched_setaffinity failed";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "allowedCpuCount ignores the affinity";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "workerCount ignores the affinity";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the pool ignores the affinity";
    EXPECT_EQ(WEXITSTATUS(status) & 8, 0) << "the jobs ran on more than one thread";
}

} // namespace
