// One round of the side-by-side comparison (bench/compare.sh): in a fresh
// process, as each other tool runs in its own, the store-level load of one
// directory's category files, then the view's sort by the cost (an integer),
// by the name (a text, in Russian collation) and the case-insensitive
// filter, each timed here, around the call alone. It prints one line of
// JSON, with the count of records, the sum of the cost and the filter's
// matches, by which the script checks that every tool read the same.
//   compare-round DIRECTORY NEEDLE

#include "CategoryLoad.h"
#include "Records.h"
#include "ResidentMemory.h"
#include "ViewOrder.h"

#include <QDir>
#include <chrono>
#include <cstdio>

namespace {

template <class Work> double millisecondsOf(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIRECTORY NEEDLE\n", argv[0]);
        return 2;
    }
    try {
        CategoryFileNames names = defaultCategoryFileNames();
        for (QString& name : names)
            name = QDir(QString::fromLocal8Bit(argv[1])).filePath(name);
        const QString needle = QString::fromUtf8(argv[2]);
        textbridge::narrowIsUtf8(); // fixes the code page before the baseline
        Objects store;
        const double before = residentMemory().total;
        const double load =
            millisecondsOf([&] { appendLoaded(store, loadCategoryFiles(names).records); });
        waitForReleasedMappings(); // the records' memory, not the file's pages
        const double resident = residentMemory().total - before;

        long long costSum = 0;
        const auto& queue = store.queue<Delivery>();
        for (const Delivery& record : queue)
            costSum += record.cost;
        std::vector<std::size_t> byCost, byName, matches;
        const double sortCost =
            millisecondsOf([&] { byCost = sortedPositions(store, 0, 0, SortOrder::Ascending); });
        const double sortName =
            millisecondsOf([&] { byName = sortedPositions(store, 0, 3, SortOrder::Ascending); });
        const double filter =
            millisecondsOf([&] { matches = matchingPositions(store, 0, needle); });
        const std::size_t records = queue.size();
        std::printf("{\"load_ms\": %.3f, \"sort_cost_ms\": %.3f, \"sort_name_ms\": %.3f, "
                    "\"filter_ms\": %.3f, \"records\": %zu, \"cost_sum\": %lld, \"matches\": %zu, "
                    "\"bytes_per_record\": %.1f, \"sorted\": %zu}\n",
                    load, sortCost, sortName, filter, records, costSum, matches.size(),
                    records ? resident / double(records) : 0.0,
                    byCost.size() == records && byName.size() == records ? records : 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "compare-round: %s\n", e.what());
        return 1;
    }
    return 0;
}
