#pragma once

#include "ParallelJobs.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Sorts `items` by `less` on up to `threads` workers (0: one per core):
// each worker sorts a slice, then the slices are merged pairwise, the pairs
// of a round side by side. Not stable: the view's orders make every key
// unique, so that stability comes from the keys.
template <class T, class Less>
void parallelSort(std::vector<T>& items, Less less, unsigned threads = 0) {
    const std::size_t n = items.size();
    std::size_t slices = 1;
    while (slices * 2 <= workerCount(threads) && slices < 32)
        slices *= 2;
    if (slices == 1 || n < 65536) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<std::size_t> bounds(slices + 1);
    for (std::size_t i = 0; i <= slices; ++i)
        bounds[i] = n * i / slices;
    runJobs(slices, threads, [&](std::size_t i) {
        std::sort(items.begin() + std::ptrdiff_t(bounds[i]),
                  items.begin() + std::ptrdiff_t(bounds[i + 1]), less);
    });
    std::vector<T> buffer(n);
    for (std::size_t width = 1; width < slices; width *= 2) {
        const std::size_t pairs = slices / (2 * width);
        runJobs(pairs, threads, [&](std::size_t p) {
            const std::size_t first = bounds[2 * p * width];
            const std::size_t middle = bounds[(2 * p + 1) * width];
            const std::size_t last = bounds[(2 * p + 2) * width];
            std::merge(items.begin() + std::ptrdiff_t(first),
                       items.begin() + std::ptrdiff_t(middle),
                       items.begin() + std::ptrdiff_t(middle), items.begin() + std::ptrdiff_t(last),
                       buffer.begin() + std::ptrdiff_t(first), less);
        });
        items.swap(buffer);
    }
}

// Sorts `items` by their upper 32 bits, stably (items with equal upper bits
// keep their order), on up to `threads` workers (0: one per allowed CPU): a
// least-significant-digit radix sort, a byte a pass. Each worker counts and
// then moves its own slice, the slices in order, which keeps every pass
// stable. A pass whose byte is the same in every item is skipped: integer
// columns seldom use all 32 bits, so two or three passes usually do.
inline void parallelRadixSortByHigh32(std::vector<std::uint64_t>& items, unsigned threads = 0) {
    constexpr std::size_t buckets = 256;
    const std::size_t n = items.size();
    const std::size_t slices =
        std::max<std::size_t>(1, std::min<std::size_t>(workerCount(threads), n / 32768));
    const auto sliceBegin = [&](std::size_t s) { return n * s / slices; };
    std::vector<std::uint64_t> buffer(n);
    std::vector<std::array<std::size_t, buckets>> counts(slices);
    for (unsigned shift = 32; shift < 64; shift += 8) {
        runJobs(slices, threads, [&](std::size_t s) {
            auto& count = counts[s];
            count.fill(0);
            for (std::size_t i = sliceBegin(s); i < sliceBegin(s + 1); ++i)
                ++count[(items[i] >> shift) & 0xFF];
        });
        // Where each slice's items of each byte go: by byte, then by slice.
        std::size_t next = 0, largest = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            std::size_t inBucket = 0;
            for (std::size_t s = 0; s < slices; ++s) {
                const std::size_t c = counts[s][b];
                counts[s][b] = next;
                next += c;
                inBucket += c;
            }
            largest = std::max(largest, inBucket);
        }
        if (largest == n)
            continue; // every item has the same byte here
        runJobs(slices, threads, [&](std::size_t s) {
            auto& place = counts[s];
            for (std::size_t i = sliceBegin(s); i < sliceBegin(s + 1); ++i) {
                const std::uint64_t item = items[i];
                buffer[place[(item >> shift) & 0xFF]++] = item;
            }
        });
        items.swap(buffer);
    }
}
