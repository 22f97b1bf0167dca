#pragma once

#include "ParallelJobs.h"

#include <algorithm>
#include <cstddef>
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
