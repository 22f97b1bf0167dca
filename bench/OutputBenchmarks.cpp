// The output commands at up to a million Delivery records: the copy's text
// and HTML, the CSV and XLSX exports, a column's totals and the summary's
// grouping, each over the view's model as the window runs them (without
// the progress dialog, which shows nothing of its own cost).
#include "CategoryLine.h"
#include "CategoryTableModel.h"
#include "Clipboard.h"
#include "CsvWriter.h"
#include "OutputTable.h"
#include "SampleFiles.h"
#include "Summary.h"
#include "TextBridge.h"
#include "Totals.h"
#include "XlsxWriter.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <string_view>

namespace {

// One store per size, made once from the sample Delivery file.
const Objects& storeOf(std::size_t records) {
    static std::map<std::size_t, std::unique_ptr<Objects>> stores;
    auto& store = stores[records];
    if (!store) {
        store = std::make_unique<Objects>();
        const QByteArray file = sampleCategoryFile(0, records);
        std::string_view rest(file.constData(), std::size_t(file.size()));
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            Delivery record;
            readUtf8Line(record, line);
            store->deliv.push(std::move(record));
        }
    }
    return *store;
}

constexpr int nameColumn = 3;   // «Название»
constexpr int markColumn = 4;   // «Марка»
constexpr int sellerColumn = 5; // «ID продавца»
constexpr int rewardColumn = 6; // «Награда продавцу»

void BM_Copy(benchmark::State& state) {
    const Objects& store = storeOf(std::size_t(state.range(0)));
    const CategoryTableModel model(store, 0);
    const OutputTable table(store, model);
    qsizetype bytes = 0;
    for (auto _ : state) {
        const ClipboardTexts texts = clipboardTexts(table);
        bytes = texts.text.size() + texts.html.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["text_and_html_chars"] = double(bytes);
}

void BM_ExportCsv(benchmark::State& state) {
    const Objects& store = storeOf(std::size_t(state.range(0)));
    const CategoryTableModel model(store, 0);
    const OutputTable table(store, model);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Delivery.csv"));
    for (auto _ : state)
        exportCsv(path, table);
    state.counters["file_B"] = double(QFileInfo(path).size());
}

void BM_ExportXlsx(benchmark::State& state) {
    const Objects& store = storeOf(std::size_t(state.range(0)));
    const CategoryTableModel model(store, 0);
    const OutputTable table(store, model);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Delivery.xlsx"));
    for (auto _ : state)
        exportXlsx(path, table);
    state.counters["file_B"] = double(QFileInfo(path).size());
}

// What the totals line computes when the filter or the column changes:
// the shown rows' records, then the whole shown column, in sorted order.
void BM_Totals(benchmark::State& state) {
    const Objects& store = storeOf(std::size_t(state.range(0)));
    CategoryTableModel model(store, 0);
    model.sortBy(nameColumn, SortOrder::Ascending);
    for (auto _ : state)
        benchmark::DoNotOptimize(columnTotals(OutputTable(store, model), rewardColumn).sum);
}

void BM_Group(benchmark::State& state) {
    const Objects& store = storeOf(std::size_t(state.range(0)));
    const CategoryTableModel model(store, 0);
    const OutputTable table(store, model);
    const int key = state.range(1) == 0 ? markColumn : sellerColumn;
    std::size_t groups = 0;
    for (auto _ : state) {
        groups = summarize(table, key, rewardColumn).size();
        benchmark::DoNotOptimize(groups);
    }
    state.counters["groups"] = double(groups);
}

BENCHMARK(BM_Copy)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportXlsx)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Totals)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Group)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    textbridge::fixNarrowCodePage("UTF-8");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
