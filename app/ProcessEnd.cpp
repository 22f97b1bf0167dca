#include "ProcessEnd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define APPLIANCE_FULL_TEARDOWN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define APPLIANCE_FULL_TEARDOWN 1
#endif

// A coverage build's counters, written at exit (weak: absent elsewhere).
extern "C" void __gcov_dump(void) __attribute__((weak)); // NOLINT(bugprone-reserved-identifier)

namespace {

#if !defined(APPLIANCE_FULL_TEARDOWN)

// The system frees a process's memory as the process ends, page by page,
// before the process counts as ended: at ten million records that is about
// 300 ms in which the program's launcher, a script or the session still
// waits for it. A helper process that shares the memory (CLONE_VM) and
// ends only after the program keeps the memory alive past the program's
// end, so that the freeing happens as the helper ends, when nobody waits.
// A linker does the same to end as soon as its output is written.

// The pipe whose write end only the program holds: the helper's read of
// it returns once the program, with all its threads, has ended. And the
// pipe by which the helper says it let go of every other descriptor.
int endPipe[2] = {-1, -1};
int readyPipe[2] = {-1, -1};
alignas(64) char helperStack[16 * 1024];

// Runs in the helper: it shares the program's memory and its thread
// pointer, so it makes system calls only and touches no library state.
// Every signal is blocked in it (handOverMemory blocks them before the
// clone), so that no handler of the program runs there. It first closes its
// copies of the program's descriptors: a file's lock, the open-folder file
// or the pipe a launcher reads to its end must not outlive the program.
// Whatever goes wrong, the helper ends at once, and the program then frees
// its memory itself, as without a helper.
int outliveTheProgram(void* /*unused*/) {
    const auto closeFrom = [](long from, long to) {
        return from > to || ::syscall(SYS_close_range, from, to, 0) == 0;
    };
    const long keepA = std::min(endPipe[0], readyPipe[1]),
               keepB = std::max(endPipe[0], readyPipe[1]);
    const long last = std::numeric_limits<unsigned int>::max(); // every descriptor there can be
    const bool closed =
        closeFrom(0, keepA - 1) && closeFrom(keepA + 1, keepB - 1) && closeFrom(keepB + 1, last);
    if (closed) {
        const char ready = 1;
        ::syscall(SYS_write, readyPipe[1], &ready, 1);
    }
    ::syscall(SYS_close, readyPipe[1]);
    if (closed) {
        char byte = 0;
        ::syscall(SYS_read, endPipe[0], &byte, 1);
    }
    ::syscall(SYS_exit, 0);
    return 0;
}

void handOverMemory() {
    if (::pipe2(endPipe, O_CLOEXEC) != 0)
        return;
    if (::pipe2(readyPipe, O_CLOEXEC) != 0) {
        ::close(endPipe[0]);
        ::close(endPipe[1]);
        return;
    }
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    // SIGCHLD as any child's, for whoever reaps the helper once the program
    // is gone (the session's subreaper or init).
    const bool started = ::clone(outliveTheProgram, helperStack + sizeof helperStack,
                                 CLONE_VM | SIGCHLD, nullptr) >= 0;
    ::close(endPipe[0]);
    ::close(readyPipe[1]);
    if (started) {
        // Until the helper holds none of the program's descriptors; an end
        // of the pipe without a byte is a helper that ended already.
        char ready = 0;
        while (::read(readyPipe[0], &ready, 1) < 0 && errno == EINTR) {
        }
    }
    ::close(readyPipe[0]);
}

#endif

} // namespace

void endProcess(int exitCode) {
    std::fflush(nullptr);
    if (__gcov_dump)
        __gcov_dump();
#if defined(APPLIANCE_FULL_TEARDOWN)
    std::exit(exitCode);
#else
    handOverMemory();
    std::_Exit(exitCode);
#endif
}
