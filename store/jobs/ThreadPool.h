#pragma once

#include <cstddef>
#include <functional>

// The process's worker threads. Every part of a command that splits into
// jobs (runJobs) runs on these, so that the threads a load, a save, a sort
// and a filter keep busy never outnumber the CPUs the process may use, even
// when one job splits again (a file read in segments inside the load of six
// files).

// The CPUs this process may run on (sched_getaffinity), at least 1. Unlike
// std::thread::hardware_concurrency this follows taskset and cpusets.
unsigned allowedCpuCount();

class ThreadPool {
public:
    // Starts `workers` threads (at least 1); std::system_error when the
    // system has none to give.
    explicit ThreadPool(unsigned workers);
    // Lets the workers finish the tasks already queued, then joins them.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The pool every runJobs uses, one worker per allowed CPU, started on
    // first use; the first start also has the allocator grow its heaps in
    // steps of 16 MiB (M_TOP_PAD), which the workers' side-by-side
    // allocations need (see ThreadPool.cpp). A child process made by fork gets a pool of its own,
    // since the parent's threads do not exist in it.
    static ThreadPool& shared();

    unsigned size() const;
    // Queues `task`; a task that throws ends the program, so tasks catch
    // what their work throws.
    void submit(std::function<void()> task);
    // Whether the calling thread is a worker of any pool.
    static bool onWorkerThread();

private:
    struct State;
    State* state_;
};
