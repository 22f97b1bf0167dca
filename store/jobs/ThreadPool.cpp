/*
 * Runs queued functions on a fixed set of threads that share one State: a queue and a stop flag
 * guarded by a mutex, and the threads themselves. A submitted task goes to the back of the queue
 * and wakes one worker, which takes the oldest task. Stopping drops no queued work: the workers
 * drain the queue, return and are joined. A thread-local flag marks the workers, which is how
 * runJobs tells a nested call from an outer one.
 */
#include "ThreadPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
thread_local bool isPoolWorker = false;
} // namespace

unsigned allowedCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return unsigned(count);
    }
    // More CPUs than a cpu_set_t holds, or no answer: the hardware's count.
    return std::max(1u, std::thread::hardware_concurrency());
}

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::vector<std::thread> workers;

    void work() {
        isPoolWorker = true;
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                queued.wait(lock, [this] { return stopping || !tasks.empty(); });
                // An empty queue after the wait means `stopping` is set, so a worker leaves only
                // once the last queued task has been taken.
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // Run with the lock released, so that a task may itself submit and other workers can
            // take tasks meanwhile.
            task();
        }
    }

    void stop() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        queued.notify_all();
        for (std::thread& worker : workers)
            worker.join();
        workers.clear();
    }
};

ThreadPool::ThreadPool(unsigned workers) : state_(new State) {
    try {
        state_->workers.reserve(std::max(1u, workers));
        for (unsigned i = 0; i < std::max(1u, workers); ++i)
            state_->workers.emplace_back([state = state_] { state->work(); });
    } catch (...) {
        // The destructor does not run when the constructor throws, and destroying a joinable
        // std::thread terminates the program, so the threads already started are joined before the
        // state goes.
        state_->stop();
        delete state_;
        throw;
    }
}

ThreadPool::~ThreadPool() {
    state_->stop();
    delete state_;
}

ThreadPool& ThreadPool::shared() {
    static std::mutex mutex;
    static ThreadPool* pool = nullptr;
    static pid_t owner = 0;
    const std::lock_guard lock(mutex);
    if (!pool || owner != ::getpid()) {
        // Never destroyed: its workers wait for tasks until the process
        // ends. A pool inherited through fork has no threads in the child,
        // which therefore starts its own.
        pool = new ThreadPool(allowedCpuCount());
        owner = ::getpid();
    }
    return *pool;
}

unsigned ThreadPool::size() const { return unsigned(state_->workers.size()); }

void ThreadPool::submit(std::function<void()> task) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->queued.notify_one();
}

bool ThreadPool::onWorkerThread() { return isPoolWorker; }
