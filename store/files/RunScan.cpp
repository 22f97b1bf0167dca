#include "RunScan.h"

#include "LineSources.h"
#include "RunScanPaths.h"

#include <atomic>
#include <stdexcept>

namespace {

using ScanFunction = void (*)(const char*, std::size_t, runscan::ScanOutput&);

ScanFunction functionOf(RunScanPath path) {
    switch (path) {
#if defined(__x86_64__)
    case RunScanPath::Sse2:
        return scanRunSse2;
    case RunScanPath::Avx2:
        return scanRunAvx2;
    case RunScanPath::Avx512:
        return scanRunAvx512;
#endif
    default:
        return scanRunPortable;
    }
}

bool supported(RunScanPath path) {
    if (path == RunScanPath::Portable)
        return true;
#if defined(__x86_64__)
    switch (path) {
    case RunScanPath::Sse2:
        return true; // every x86-64 processor has it
    case RunScanPath::Avx2:
        return __builtin_cpu_supports("avx2");
    case RunScanPath::Avx512:
        return __builtin_cpu_supports("avx512bw");
    default:
        break;
    }
#endif
    return false;
}

RunScanPath fastestPath() { return supportedRunScanPaths().back(); }

std::atomic<RunScanPath>& chosenPath() {
    static std::atomic<RunScanPath> path{fastestPath()};
    return path;
}

} // namespace

std::vector<RunScanPath> supportedRunScanPaths() {
    std::vector<RunScanPath> paths;
    for (const RunScanPath path :
         {RunScanPath::Portable, RunScanPath::Sse2, RunScanPath::Avx2, RunScanPath::Avx512}) {
        if (supported(path))
            paths.push_back(path);
    }
    return paths;
}

RunScanPath runScanPath() { return chosenPath().load(std::memory_order_relaxed); }

void useRunScanPath(RunScanPath path) {
    if (!supported(path))
        throw std::invalid_argument(std::string("this processor cannot run the scan path ") +
                                    runScanPathName(path));
    chosenPath().store(path, std::memory_order_relaxed);
}

const char* runScanPathName(RunScanPath path) {
    switch (path) {
    case RunScanPath::Portable:
        return "portable";
    case RunScanPath::Sse2:
        return "sse2";
    case RunScanPath::Avx2:
        return "avx2";
    case RunScanPath::Avx512:
        return "avx512";
    }
    return "unknown";
}

RunScan scanRun(std::string_view run) {
    const std::size_t blocks = run.size() / 32 + 1;
    // One past the blocks the run has: a path reading 64 bytes at a time
    // may fill it. The blocks are written before they are read, so the
    // memory is left as it comes; it is the run's own, not the thread's (a
    // thread_local buffer would need a destructor registered for each worker,
    // which glibc cannot do without memory and then aborts).
    const std::size_t stride = blocks + 1;
    RunScan scan;
    scan.storage = std::make_unique_for_overwrite<std::uint32_t[]>(3 * stride);
    std::uint32_t* const bits = scan.storage.get();
    runscan::ScanOutput out{bits, bits + stride, bits + 2 * stride, 0, false, {}};
    functionOf(runScanPath())(run.data(), run.size(), out);
    scan.lineFeeds = {bits, blocks};
    scan.separators = {bits + stride, blocks};
    scan.suspect = {bits + 2 * stride, blocks};
    scan.lineFeedCount = out.lineFeedCount;
    scan.anySuspect = out.anySuspect;
    scan.hash = finishLineSourceHash(out.lanes, run.data(), run.size());
    return scan;
}
