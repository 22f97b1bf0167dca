// The load and save commands, and the view's sorting and filtering, at
// 10,000 to 1,000,000 records per category, with records_per_s beside the
// time. Memory is measured by load-memory, in a fresh process: here each
// run would reuse what the one before it freed. bench/compare.sh runs both
// beside pandas and sqlite3 and prints the ratios.

#include "CategoryLoad.h"
#include "CategorySave.h"
#include "ResidentMemory.h"
#include "RunScan.h"
#include "SampleFiles.h"
#include "TextBridge.h"
#include "ViewOrder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace {

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

// The six file names of a directory of sample files, made on first use.
CategoryFileNames sampleFiles(std::size_t lines, bool deliveryOnly) {
    static std::map<std::pair<std::size_t, bool>, QString> made;
    QString& directory = made[{lines, deliveryOnly}];
    if (directory.isEmpty()) {
        directory = scratch().filePath(QStringLiteral("%1-%2").arg(lines).arg(deliveryOnly));
        writeSampleFiles(directory, lines, deliveryOnly);
    }
    CategoryFileNames names = defaultCategoryFileNames();
    for (QString& name : names)
        name = QDir(directory).filePath(name);
    return names;
}

double totalBytes(const CategoryFileNames& names) {
    double bytes = 0;
    for (const QString& name : names)
        bytes += double(QFile(name).size());
    return bytes;
}

void measureLoad(benchmark::State& state, bool deliveryOnly, const LoadOptions& options) {
    const auto lines = std::size_t(state.range(0));
    const CategoryFileNames names = sampleFiles(lines, deliveryOnly);
    double records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Objects>();
        state.ResumeTiming();

        LoadResult loaded = loadCategoryFiles(names, {}, options);
        appendLoaded(*store, std::move(loaded.records));

        state.PauseTiming();
        records = double(loaded.summary.totalRecords());
        store.reset();
        releaseFreedMemory(); // each load starts from memory the system hands out afresh
        state.ResumeTiming();
    }
    state.counters["records_per_s"] =
        benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MB"] = totalBytes(names) / 1e6;
}

// The load command as the window runs it, on one file of Delivery lines.
void BM_LoadDelivery(benchmark::State& state) { measureLoad(state, true, {}); }
// The same on one thread.
void BM_LoadDeliveryOneThread(benchmark::State& state) { measureLoad(state, true, {.threads = 1}); }
// The same through UI text, as the load command worked before its byte path.
void BM_LoadDeliveryThroughText(benchmark::State& state) {
    measureLoad(state, true, {.threads = 1, .bytePath = false});
}
// All six files of N lines each.
void BM_LoadSixFiles(benchmark::State& state) { measureLoad(state, false, {}); }

// The load of one Delivery file with each scan path this processor has
// (the second argument: its place in supportedRunScanPaths, 0 portable).
void BM_LoadDeliveryScanPath(benchmark::State& state) {
    const std::vector<RunScanPath> paths = supportedRunScanPaths();
    const auto chosen = std::size_t(state.range(1));
    if (chosen >= paths.size()) {
        state.SkipWithError("this processor has no such scan path");
        return;
    }
    const RunScanPath previous = runScanPath();
    useRunScanPath(paths[chosen]);
    state.SetLabel(runScanPathName(paths[chosen]));
    measureLoad(state, true, {});
    useRunScanPath(previous);
}

// This machine's floor for a load of one Delivery file into the records'
// layout: on every core the process may use, a memchr pass for the line
// feeds over its share of the mapped file, then the first touch of its share
// of as much fresh memory as the records take (sizeof(Delivery) each, their
// texts held within them).
void BM_LoadFloor(benchmark::State& state) {
    const auto lines = std::size_t(state.range(0));
    QFile file(sampleFiles(lines, true)[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the sample file cannot be opened");
        return;
    }
    const auto size = std::size_t(file.size());
    const uchar* const bytes = file.map(0, qint64(size));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const std::size_t threads =
        sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::size_t(CPU_COUNT(&allowed)) : 1;
    const std::size_t recordBytes = lines * sizeof(Delivery);
    std::size_t lineFeeds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        void* const fresh =
            mmap(nullptr, recordBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::vector<std::size_t> counts(threads, 0);
        state.ResumeTiming();
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const char* from = reinterpret_cast<const char*>(bytes) + size * t / threads;
                const char* const end =
                    reinterpret_cast<const char*>(bytes) + size * (t + 1) / threads;
                std::size_t count = 0;
                while (const void* lf = std::memchr(from, '\n', std::size_t(end - from))) {
                    ++count;
                    from = static_cast<const char*>(lf) + 1;
                }
                counts[t] = count;
                char* const memory = static_cast<char*>(fresh);
                const std::size_t page = 4096;
                for (std::size_t at = recordBytes * t / threads / page * page;
                     at < recordBytes * (t + 1) / threads; at += page)
                    memory[at] = 1;
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        state.PauseTiming();
        munmap(fresh, recordBytes);
        lineFeeds = 0;
        for (const std::size_t count : counts)
            lineFeeds += count;
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(lineFeeds);
    state.counters["threads"] = double(threads);
    state.counters["record_MB"] = double(recordBytes) / 1e6;
    state.counters["file_MB"] = double(size) / 1e6;
}

// A store holding N Delivery records, loaded once per N.
const Objects& loadedStore(std::size_t lines) {
    static std::map<std::size_t, std::unique_ptr<Objects>> stores;
    auto& store = stores[lines];
    if (!store) {
        store = std::make_unique<Objects>();
        appendLoaded(*store, loadCategoryFiles(sampleFiles(lines, true)).records);
    }
    return *store;
}

// Arguments: N, column, descending.
void BM_Sort(benchmark::State& state) {
    const Objects& store = loadedStore(std::size_t(state.range(0)));
    const SortOrder order = state.range(2) ? SortOrder::Descending : SortOrder::Ascending;
    for (auto _ : state)
        benchmark::DoNotOptimize(sortedPositions(store, 0, int(state.range(1)), order));
    state.counters["records_per_s"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

const QString needles[] = {QStringLiteral("АТЛАНТ"), QStringLiteral("сталь"),
                           QStringLiteral("4208"), QStringLiteral("нет такого")};

// Arguments: N, needle.
void BM_Filter(benchmark::State& state) {
    const Objects& store = loadedStore(std::size_t(state.range(0)));
    const QString& needle = needles[state.range(1)];
    std::size_t found = 0;
    for (auto _ : state)
        found = matchingPositions(store, 0, needle).size();
    state.SetLabel(needle.toStdString());
    state.counters["matches"] = double(found);
}

// Bytes this process has handed to write(2) so far (wchar in /proc/self/io):
// what the save writes into its journals and its files together.
double bytesWrittenByProcess() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toDouble();
    }
    return 0;
}

// Category files of N lines each, for the save to append to; kept apart
// from the load's, since each run grows them (and cuts them back).
CategoryFileNames saveTargets(std::size_t lines, bool deliveryOnly) {
    static std::map<std::pair<std::size_t, bool>, QString> made;
    QString& directory = made[{lines, deliveryOnly}];
    if (directory.isEmpty()) {
        directory = scratch().filePath(QStringLiteral("save-%1-%2").arg(lines).arg(deliveryOnly));
        writeSampleFiles(directory, lines, deliveryOnly);
    }
    CategoryFileNames names = defaultCategoryFileNames();
    for (QString& name : names)
        name = QDir(directory).filePath(name);
    return names;
}

// `pending` records per category (Delivery only with `deliveryOnly`),
// from sample files, loaded once per count.
const Objects& pendingSource(std::size_t pending, bool deliveryOnly) {
    static std::map<std::pair<std::size_t, bool>, std::unique_ptr<Objects>> stores;
    auto& store = stores[{pending, deliveryOnly}];
    if (!store) {
        store = std::make_unique<Objects>();
        appendLoaded(*store, loadCategoryFiles(sampleFiles(pending, deliveryOnly)).records);
    }
    return *store;
}

// The save command: `pending` new records per category appended to category
// files that already hold N lines each, one file (Delivery) or all six. The
// save appends in place, so its time and its writes must follow the new
// lines, not the files' size: file_growth_B is what the files grew by, which
// must be exactly the new lines; written_B is everything the save wrote,
// its journals included. Each run's lines are cut off again afterwards.
// Arguments: N, pending, files.
void BM_SavePending(benchmark::State& state) {
    const auto lines = std::size_t(state.range(0));
    const auto pending = std::size_t(state.range(1));
    const bool deliveryOnly = state.range(2) == 1;
    const CategoryFileNames target = saveTargets(lines, deliveryOnly);
    const Objects& source = pendingSource(pending, deliveryOnly);
    std::array<qint64, CategoryCount> sizes{};
    for (int k = 0; k < CategoryCount; ++k)
        sizes[k] = QFile(target[k]).size();

    double newLineBytes = 0, growth = 0, written = 0, records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Objects>();
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            for (const Leaf& record : source.queue<Leaf>())
                store->queue<Leaf>().pushPending(record);
        });
        records = double(store->pendingCount());
        newLineBytes = 0;
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            newLineBytes += double(pendingLines(store->queue<Leaf>()).size());
        });
        const double writtenBefore = bytesWrittenByProcess();
        state.ResumeTiming();

        savePending(*store, target);

        state.PauseTiming();
        written = bytesWrittenByProcess() - writtenBefore;
        growth = 0;
        for (int k = 0; k < CategoryCount; ++k) {
            QFile file(target[k]);
            growth += double(file.size() - sizes[k]);
            file.resize(sizes[k]);
        }
        store.reset();
        if (growth != newLineBytes) {
            state.SkipWithError("the files grew by more or less than the new lines");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["records_per_s"] =
        benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_growth_B"] = growth;
    state.counters["written_B"] = written;
    state.counters["files_MB"] = totalBytes(target) / 1e6;
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    for (long n : {10000L, 100000L, 1000000L})
        b->Arg(n);
}

void sortCases(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    b->ArgNames({"N", "column", "descending"});
    for (long n : {10000L, 100000L, 1000000L}) {
        for (long column : {0L, 2L, 3L}) // cost, colour, name
            for (long descending : {0L, 1L})
                b->Args({n, column, descending});
    }
}

void filterCases(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    b->ArgNames({"N", "needle"});
    for (long n : {10000L, 100000L, 1000000L})
        for (long needle = 0; needle < long(std::size(needles)); ++needle)
            b->Args({n, needle});
}

} // namespace

BENCHMARK(BM_LoadDelivery)->Apply(sizes);
BENCHMARK(BM_LoadDeliveryOneThread)->Apply(sizes);
BENCHMARK(BM_LoadDeliveryScanPath)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgNames({"N", "path"})
    ->ArgsProduct({{10000, 1000000}, {0, 1, 2, 3}});
BENCHMARK(BM_LoadFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(10000)->Arg(1000000);
BENCHMARK(BM_LoadDeliveryThroughText)->Apply(sizes);
BENCHMARK(BM_LoadSixFiles)->Apply(sizes);
BENCHMARK(BM_Sort)->Apply(sortCases);
BENCHMARK(BM_Filter)->Apply(filterCases);
// 10 new records per category onto six files of about 1 GB in all (1,850,000
// lines each, 90 bytes a line), and 100,000 onto a 1,000,000-line Delivery
// file; the smallest case for the test run.
BENCHMARK(BM_SavePending)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgNames({"N", "pending", "files"})
    ->Args({10000, 10, 6})
    ->Args({1850000, 10, 6})
    ->Args({1000000, 100000, 1});

// BENCHMARK_CODE_PAGE=CP1251 runs every case under that narrow code page, as
// the program runs under a ru_RU.CP1251 locale, without needing the locale:
// the records then hold Windows-1251 bytes, and every text field goes
// through the conversions a cell pays.
int main(int argc, char** argv) {
    if (const char* codePage = std::getenv("BENCHMARK_CODE_PAGE"); codePage && *codePage)
        textbridge::fixNarrowCodePage(codePage);
    benchmark::AddCustomContext("narrow_code_page", textbridge::narrowCodePage());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
