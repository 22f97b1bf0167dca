#include "ParallelJobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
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
    return std::max(1u, std::thread::hardware_concurrency());
}

void runJobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
             ProgressMeter& meter, double from, double to) {
    const auto shareAfter = [&](std::size_t done) {
        return from + (to - from) * (count ? double(done) / double(count) : 1.0);
    };
    threads = unsigned(std::min<std::size_t>(workerCount(threads), count));
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            meter.throwIfCancelled();
            job(i);
            meter.report(shareAfter(i + 1));
        }
        meter.throwIfCancelled();
        return;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;
    std::size_t running = threads;
    std::exception_ptr failure;

    const auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count || stop.load())
                break;
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                stop = true;
            }
            std::lock_guard lock(mutex);
            ++done;
            changed.notify_one();
        }
        std::lock_guard lock(mutex);
        --running;
        changed.notify_one();
    };
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(work);

    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            changed.wait_for(lock, 20ms);
            const std::size_t doneNow = done;
            lock.unlock();
            if (!meter.report(shareAfter(doneNow)))
                stop = true;
            lock.lock();
        }
    }
    workers.clear(); // joins
    if (failure)
        std::rethrow_exception(failure);
    meter.throwIfCancelled();
}

void runJobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job) {
    const WorkControl none;
    ProgressMeter meter(none);
    runJobs(count, threads, job, meter, 0, 1);
}
