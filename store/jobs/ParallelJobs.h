#pragma once

#include "WorkControl.h"

#include <cstddef>
#include <functional>

// Worker threads for the parts of the load and save commands, and of sorting
// and filtering, that split into independent jobs.

// How many workers to use when the caller asks for `requested` (0: one per
// CPU the process may use, see allowedCpuCount).
unsigned workerCount(unsigned requested);

// Runs job(i) for every i below `count` on up to `threads` workers (see
// workerCount) of the process's pool (ThreadPool::shared), never more than
// it has, taking the jobs in the order of i; it starts no thread itself.
// Called from outside the pool, the calling thread does none of the jobs:
// it reports the share of jobs done, mapped onto `from`..`to`, through
// `meter`. Called from a job of another runJobs (a worker of the pool), the
// calling worker takes jobs too, so that splitting again never waits on the
// pool nor adds threads. On a cancellation the running jobs finish, no more
// start, and it throws WorkCancelled. The first exception a job throws is
// rethrown once no job runs any more. With one thread the jobs run on the
// calling thread, in order.
void runJobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
             ProgressMeter& meter, double from, double to);

// runJobs without progress or cancellation, for work that is quick anyway.
void runJobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job);
