#pragma once

// The loop of one run scan, shared by the paths: each of them includes it
// in a source compiled for its own instruction set, with a `classify` that
// reads one block of `Classify::width` bytes (32 or 64). Everything here has
// internal linkage and calls no library function that is not a builtin, so
// that no code made for one instruction set can stand in for another's.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace runscan {

// What 32 bytes hold, a bit per byte, the first byte's the lowest.
struct ByteClasses {
    std::uint32_t lineFeeds;
    std::uint32_t separators;
    std::uint32_t zeros;
    std::uint32_t high;          // bytes past ASCII
    std::uint32_t continuations; // 10xxxxxx
    std::uint32_t leads;         // the lead of a two-byte form that is not overlong (C2 to DF)
};

// Where one scan writes: n / 32 + 2 blocks for a run of n bytes (the path
// reading 64 bytes at a time may fill one past the last).
struct ScanOutput {
    std::uint32_t* lineFeeds;
    std::uint32_t* separators;
    std::uint32_t* suspect;
    std::size_t lineFeedCount;
    bool anySuspect;
    std::uint64_t lanes[4]; // the hash's lanes after the run's whole 32-byte words
};

inline constexpr std::uint64_t hashK1 = 0x9E3779B97F4A7C15ull, hashK2 = 0xC2B2AE3D27D4EB4Full;

} // namespace runscan

// Each path's own copy, see above.
namespace {

// One block of 32 bytes at `at` of the run, `valid` of them within it.
inline void addBlock(const runscan::ByteClasses& c, std::size_t block, std::uint32_t valid,
                     std::uint32_t& pendingLead, runscan::ScanOutput& out) {
    // A byte past ASCII that is neither a lead nor a continuation, a
    // continuation without a lead before it, or a lead without one after it
    // (which shows at the byte after the lead, even past the run's end).
    const std::uint32_t expected = (c.leads << 1) | pendingLead;
    const std::uint32_t malformed =
        (c.high & ~(c.continuations | c.leads)) | (c.continuations ^ expected);
    pendingLead = c.leads >> 31;
    const std::uint32_t validPlusOne =
        valid == 32 ? ~std::uint32_t(0) : (std::uint32_t(2) << valid) - 1;
    const std::uint32_t validMask =
        valid == 32 ? ~std::uint32_t(0) : (std::uint32_t(1) << valid) - 1;
    const std::uint32_t lineFeeds = c.lineFeeds & validMask;
    const std::uint32_t suspect = (c.zeros & validMask) | (malformed & validPlusOne);
    out.lineFeeds[block] = lineFeeds;
    out.separators[block] = c.separators & validMask;
    out.suspect[block] = suspect;
    out.lineFeedCount += std::size_t(__builtin_popcount(lineFeeds));
    out.anySuspect |= suspect != 0;
}

inline void hashWords(const char* p, std::uint64_t (&lanes)[4]) {
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint64_t word;
        std::memcpy(&word, p + 8 * i, 8);
        lanes[i] = (lanes[i] ^ word) * runscan::hashK1;
        lanes[i] = (lanes[i] << 31) | (lanes[i] >> 33);
    }
}

template <class Classify>
inline void scanWith(const Classify& classify, const char* data, std::size_t size,
                     runscan::ScanOutput& out) {
    constexpr std::size_t width = Classify::width, perRead = width / 32;
    out.lineFeedCount = 0;
    out.anySuspect = false;
    std::uint64_t lanes[4] = {runscan::hashK1, runscan::hashK2, runscan::hashK1 ^ runscan::hashK2,
                              runscan::hashK2 - runscan::hashK1};
    std::uint32_t pendingLead = 0;
    runscan::ByteClasses classes[perRead];
    std::size_t at = 0;
    for (; size - at >= width; at += width) {
        classify(data + at, classes);
        for (std::size_t i = 0; i < perRead; ++i) {
            addBlock(classes[i], at / 32 + i, 32, pendingLead, out);
            hashWords(data + at + 32 * i, lanes);
        }
    }
    // The bytes left, in a block of zeros: the bits past the run's end are
    // dropped (but for a lead's at the very end).
    alignas(64) char tail[width] = {};
    const std::size_t left = size - at;
    if (left > 0)
        __builtin_memcpy(tail, data + at, left);
    classify(tail, classes);
    for (std::size_t i = 0; i < perRead; ++i) {
        const std::size_t from = 32 * i;
        const std::uint32_t valid =
            left > from ? std::uint32_t(left - from < 32 ? left - from : 32) : 0;
        addBlock(classes[i], at / 32 + i, valid, pendingLead, out);
        if (valid == 32)
            hashWords(tail + from, lanes);
    }
    for (std::size_t i = 0; i < 4; ++i)
        out.lanes[i] = lanes[i];
}

} // namespace
