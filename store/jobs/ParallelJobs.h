#pragma once

#include "WorkControl.h"

#include <cstddef>
#include <functional>

// Worker threads for the parts of the load and save commands, and of sorting
// and filtering, that split into independent jobs.

// How many workers to use when the caller asks for `requested` (0: one per
// core).
unsigned workerCount(unsigned requested);

// Runs job(i) for every i below `count`, on `threads` workers (see
// workerCount), taking the jobs in the order of i. The calling thread does
// none of them: it reports the share of jobs done, mapped onto `from`..`to`,
// through `meter`, and on a cancellation lets the running jobs finish,
// starts no more and throws WorkCancelled. The first exception a job throws
// is rethrown once every worker has stopped. With one thread the jobs run on
// the calling thread, in order.
void runJobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job,
             ProgressMeter& meter, double from, double to);

// runJobs without progress or cancellation, for work that is quick anyway.
void runJobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job);
