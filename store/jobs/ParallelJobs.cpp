#include "ParallelJobs.h"

#include "ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

using namespace std::chrono_literals;

bool ProgressMeter::report(double share, bool force) {
    if (cancelled())
        return false;
    reported_ = std::clamp(share, reported_, 1.0);
    const auto now = std::chrono::steady_clock::now();
    if (!control_.progress || (!force && now - last_ < 30ms))
        return true;
    last_ = now;
    if (!control_.progress(reported_))
        cancelled_ = true;
    return !cancelled();
}

void ProgressMeter::throwIfCancelled() const {
    if (cancelled())
        throw WorkCancelled();
}

unsigned workerCount(unsigned requested) {
    if (requested > 0)
        return requested;
    return allowedCpuCount();
}

namespace {

// One runJobs call's jobs, shared by the pool's tasks that take them. It
// outlives the call when a task that was queued too late to find a job
// starts only after the call has returned.
struct Batch {
    Batch(std::size_t count, const std::function<void(std::size_t)>& job, std::stop_token cancel)
        : count(count), job(&job), cancel(std::move(cancel)) {}

    const std::size_t count;
    const std::function<void(std::size_t)>* job; // valid until `closed`
    const std::stop_token cancel;                // seen before each job starts
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0; // jobs that ran
    unsigned active = 0;  // tasks taking jobs now
    bool closed = false;  // the call has returned; late tasks do nothing
    std::exception_ptr failure;

    // Runs jobs, in the order of their index, until none is left or the
    // batch stops.
    void take() {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count || stop.load() || cancel.stop_requested()) {
                if (i < count)
                    stop = true; // the jobs left are not to run
                return;
            }
            try {
                (*job)(i);
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                stop = true;
            }
            const std::lock_guard lock(mutex);
            ++done;
            changed.notify_all();
        }
    }

    // What a pool task does.
    void help() {
        {
            const std::lock_guard lock(mutex);
            if (closed)
                return;
            ++active;
        }
        take();
        const std::lock_guard lock(mutex);
        --active;
        changed.notify_all();
    }

    // Every job ran, or the batch stopped and no task is inside a job.
    bool over() const { return done == count || (stop && active == 0); }
};

} // namespace

void runJobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
             ProgressMeter& meter, double from, double to) {
    const auto shareAfter = [&](std::size_t done) {
        return from + (to - from) * (count ? double(done) / double(count) : 1.0);
    };
    const bool nested = ThreadPool::onWorkerThread();
    ThreadPool* pool = threads == 1 || count <= 1 ? nullptr : &ThreadPool::shared();
    if (pool)
        threads = unsigned(std::min<std::size_t>({workerCount(threads), count, pool->size()}));
    if (!pool || threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            meter.throwIfCancelled();
            job(i);
            meter.report(shareAfter(i + 1));
        }
        meter.throwIfCancelled();
        return;
    }

    const auto batch = std::make_shared<Batch>(count, job, meter.control().stop);
    std::exception_ptr failure;
    // A job that splits again runs on a worker already: that worker takes
    // jobs of its own batch rather than wait for others to, so the pool's
    // workers are all the threads there are, and none waits for a task
    // queued behind itself.
    const unsigned tasks = nested ? threads - 1 : threads;
    for (unsigned t = 0; t < tasks; ++t)
        pool->submit([batch] { batch->help(); });
    if (nested)
        batch->take();

    {
        std::unique_lock lock(batch->mutex);
        while (!batch->over()) {
            // The calling thread reports the share done meanwhile.
            batch->changed.wait_for(lock, 20ms);
            const std::size_t doneNow = batch->done;
            lock.unlock();
            if (!meter.report(shareAfter(doneNow)))
                batch->stop = true;
            lock.lock();
        }
        batch->closed = true;
        // Taken out of the batch, so that the exception goes on this thread
        // however long a worker still holds the batch.
        failure = std::move(batch->failure);
    }
    if (failure)
        std::rethrow_exception(failure);
    meter.throwIfCancelled();
}

void runJobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job) {
    const WorkControl none;
    ProgressMeter meter(none);
    runJobs(count, threads, job, meter, 0, 1);
}
