#pragma once

#include "OutputCommands.h"
#include "WorkControl.h"

// The output commands' host of a bare page without the window: a command
// runs at once, and so does a job's work, on the calling thread, without
// progress. The window's own host, with its busy state and background jobs,
// is tested with the window (tests/window/OutputJobsTest.cpp).
inline OutputHost directHost() {
    return {[](const std::function<void()>& command) { command(); },
            [](const OutputJob& job) {
                job.work(WorkControl{});
                if (job.done)
                    job.done();
            }};
}
