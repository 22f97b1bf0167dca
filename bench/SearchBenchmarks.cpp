// The search across all six categories beside the view's filter, which
// tests one category's records the same way: N records in all, N / 6 per
// category, loaded once from generated sample files. The filter's figure
// is its run over each of the six categories in turn, so that both test
// every record once. `threads` 0 is one worker per allowed core; run under
// `taskset -c 0,1` for a two-core machine's figures.

#include "CategoryLoad.h"
#include "RecordSearch.h"
#include "SampleFiles.h"
#include "TextBridge.h"
#include "ViewOrder.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>

namespace {

const Objects& loadedStore(std::size_t records) {
    static QTemporaryDir scratch;
    static std::map<std::size_t, std::unique_ptr<Objects>> stores;
    auto& store = stores[records];
    if (!store) {
        const QString directory = scratch.filePath(QString::number(records));
        writeSampleFiles(directory, (records + CategoryCount - 1) / CategoryCount, false);
        CategoryFileNames names = defaultCategoryFileNames();
        for (QString& name : names)
            name = QDir(directory).filePath(name);
        store = std::make_unique<Objects>();
        appendLoaded(*store, loadCategoryFiles(names).records);
        for (const QString& name : names)
            QFile::remove(name);
    }
    return *store;
}

std::size_t recordsIn(const Objects& store) {
    std::size_t all = 0;
    for (int k = 0; k < CategoryCount; ++k)
        all += store.size(k);
    return all;
}

const QString needles[] = {QStringLiteral("INDESIT"), QStringLiteral("сталь"),
                           QStringLiteral("4208"), QStringLiteral("нет такого")};

// Arguments: N, needle, threads.
void BM_SearchAllCategories(benchmark::State& state) {
    const Objects& store = loadedStore(std::size_t(state.range(0)));
    const QString& needle = needles[state.range(1)];
    const WorkControl control{[](double) { return true; }, {}, {}};
    std::size_t found = 0;
    for (auto _ : state)
        found = searchAllCategories(
            store, needle, control, [](SearchBatch&&) {}, unsigned(state.range(2)));
    state.SetLabel(needle.toStdString());
    state.counters["matches"] = double(found);
    state.counters["records_per_s"] =
        benchmark::Counter(double(recordsIn(store)), benchmark::Counter::kIsIterationInvariantRate);
}

// The view's filter over each category in turn, the same records and text.
void BM_FilterEachCategory(benchmark::State& state) {
    const Objects& store = loadedStore(std::size_t(state.range(0)));
    const QString& needle = needles[state.range(1)];
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (int k = 0; k < CategoryCount; ++k)
            found += matchingPositions(store, k, needle, unsigned(state.range(2))).size();
    }
    state.SetLabel(needle.toStdString());
    state.counters["matches"] = double(found);
    state.counters["records_per_s"] =
        benchmark::Counter(double(recordsIn(store)), benchmark::Counter::kIsIterationInvariantRate);
}

void cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"N", "needle", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const long n : {60000L, 10000000L})
        for (long needle = 0; needle < 4; ++needle)
            for (const long threads : {0L, 2L})
                b->Args({n, needle, threads});
}

} // namespace

BENCHMARK(BM_SearchAllCategories)->Apply(cases);
BENCHMARK(BM_FilterEachCategory)->Apply(cases);

BENCHMARK_MAIN();
