#pragma once

#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// The one pass of the load over a run of a category file's bytes: every
// 32 bytes give a bit per byte for the line feeds, the separators «;» and
// the bytes a line must be looked at again for (NUL, and bytes past ASCII
// that are not a well-formed two-byte character), and the run's
// lineSourceHash is computed from the same loads. The line cuts, the field
// cuts and the count of lines to reserve for are then read from the bits,
// not from the bytes.

// The instruction sets the pass can use. Portable runs anywhere; the others
// are chosen at run time by what the processor has.
enum class RunScanPath { Portable, Sse2, Avx2, Avx512 };

// Bit i of block b stands for byte 32 * b + i of the run; a run of n bytes
// has n / 32 + 1 blocks, the last one holding the bytes after the last whole
// block (none when n is a multiple of 32).
struct RunScan {
    std::span<const std::uint32_t> lineFeeds;
    std::span<const std::uint32_t> separators;
    // A line holding a bit of its own, or one at the byte right after its
    // end (where a two-byte character cut by the line's end shows), needs
    // the full check of its characters.
    std::span<const std::uint32_t> suspect;
    std::size_t lineFeedCount = 0;
    bool anySuspect = false;
    quint64 hash = 0;                         // lineSourceHash of the run
    std::unique_ptr<std::uint32_t[]> storage; // what the spans show
};

// Scans `run` with the current path.
RunScan scanRun(std::string_view run);

// The paths this processor can run, Portable first, the fastest last.
std::vector<RunScanPath> supportedRunScanPaths();
// The path scanRun takes: the fastest supported unless one was chosen.
RunScanPath runScanPath();
// Makes every later scanRun take `path`, which must be supported (for the
// tests, which compare every path, and the benchmarks).
void useRunScanPath(RunScanPath path);
const char* runScanPathName(RunScanPath path);

// Whether any bit of `bits` from position `from` to `to`, both included, is set.
inline bool anyBitBetween(std::span<const std::uint32_t> bits, std::size_t from, std::size_t to) {
    const std::size_t first = from / 32, lastBlock = to / 32;
    const std::uint32_t fromMask = ~std::uint32_t(0) << (from % 32);
    const std::uint32_t toMask = ~std::uint32_t(0) >> (31 - to % 32);
    if (first == lastBlock)
        return (bits[first] & fromMask & toMask) != 0;
    if ((bits[first] & fromMask) != 0 || (bits[lastBlock] & toMask) != 0)
        return true;
    for (std::size_t b = first + 1; b < lastBlock; ++b) {
        if (bits[b] != 0)
            return true;
    }
    return false;
}
