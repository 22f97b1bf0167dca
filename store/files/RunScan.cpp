#include "RunScan.h"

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
    switch (path) {
    case RunScanPath::Portable:
        return true;
#if defined(__x86_64__)
    case RunScanPath::Sse2:
        return true;
    case RunScanPath::Avx2:
        return __builtin_cpu_supports("avx2");
    case RunScanPath::Avx512:
        return __builtin_cpu_supports("avx512bw");
#endif
    default:
        return false;
    }
}

RunScanPath fastestPath() { return supportedRunScanPaths().back(); }

std::atomic<RunScanPath>& chosenPath() {
    static std::atomic<RunScanPath> path{fastestPath()};
    return path;
}

// The end of lineSourceHash (LineSources.cpp), from the lanes the scan left:
// the bytes after the last whole 32-byte word, the length and the mix.
quint64 finishHash(const std::uint64_t (&lanes)[4], const char* bytes, std::size_t size) {
    constexpr quint64 k1 = runscan::hashK1, k2 = runscan::hashK2;
    quint64 h = quint64(size) * k2;
    for (const quint64 l : lanes) {
        h ^= l * k2;
        h = ((h << 27) | (h >> 37)) * k1;
    }
    for (std::size_t at = size - size % 32; at < size; ++at) {
        h ^= static_cast<unsigned char>(bytes[at]);
        h *= k2;
        h ^= h >> 29;
    }
    h ^= h >> 32;
    h *= k1;
    h ^= h >> 29;
    return h;
}

// Each worker's blocks, kept from one run to the next: a load scans many
// runs of the same size on each thread.
struct ScanMemory {
    std::vector<std::uint32_t> lineFeeds, separators, suspect;
};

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
    thread_local ScanMemory memory;
    const std::size_t blocks = run.size() / 32 + 1;
    // One past the blocks the run has: a path reading 64 bytes at a time
    // may fill it. resize only grows: the blocks are written before read.
    if (memory.lineFeeds.size() < blocks + 1) {
        memory.lineFeeds.resize(blocks + 1);
        memory.separators.resize(blocks + 1);
        memory.suspect.resize(blocks + 1);
    }
    runscan::ScanOutput out{
        memory.lineFeeds.data(), memory.separators.data(), memory.suspect.data(), 0, false, {}};
    functionOf(runScanPath())(run.data(), run.size(), out);
    RunScan scan;
    scan.lineFeeds = {memory.lineFeeds.data(), blocks};
    scan.separators = {memory.separators.data(), blocks};
    scan.suspect = {memory.suspect.data(), blocks};
    scan.lineFeedCount = out.lineFeedCount;
    scan.anySuspect = out.anySuspect;
    scan.hash = finishHash(out.lanes, run.data(), run.size());
    return scan;
}
