#include "CategoryLoad.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"

#include "ChunkedParse.h"
#include "ParallelJobs.h"

#include <QStringList>
#include <algorithm>
#include <exception>
#include <functional>
#include <string_view>

std::size_t LoadSummary::totalRecords() const {
    std::size_t total = 0;
    for (const FileLoadSummary& file : files)
        total += file.records;
    return total;
}

QString LoadSummary::describe() const {
    QStringList counts;
    for (int k = 0; k < CategoryCount; ++k)
        counts << QStringLiteral("%1 — %2").arg(categoryCaption(k)).arg(files[k].records);
    QStringList lines = settledJournals;
    lines << QStringLiteral("Загружено записей: %1 (%2).")
                 .arg(totalRecords())
                 .arg(counts.join(QStringLiteral(", ")));
    for (const FileLoadSummary& file : files) {
        if (file.shortLines > 0 || file.unparsedLines > 0) {
            QStringList numbers;
            for (std::size_t n : file.problemLines)
                numbers << QString::number(n);
            lines << QStringLiteral("%1: неполных строк — %2, строк с нечисловым значением "
                                    "(прочитано как 0) — %3; строки %4%5.")
                         .arg(file.fileName)
                         .arg(file.shortLines)
                         .arg(file.unparsedLines)
                         .arg(numbers.join(QStringLiteral(", ")),
                              file.shortLines + file.unparsedLines > file.problemLines.size()
                                  ? QStringLiteral(" и другие")
                                  : QString());
        }
        if (file.encoding == FileEncoding::Windows1251)
            lines << QStringLiteral("%1 прочитан в кодировке Windows-1251.").arg(file.fileName);
        else if (file.invalidBytes)
            lines
                << QStringLiteral("%1: недопустимые байты заменены знаком «�».").arg(file.fileName);
    }
    return lines.join(u'\n');
}

namespace {

// Where the load command stands with one category.
template <class Leaf> struct CategoryWork {
    QByteArray bytes;
    FileEncoding encoding = FileEncoding::Utf8;
    bool invalidBytes = false;
    bool bytePath = false; // parse the bytes; else decode them first
    std::string_view body; // the bytes after a UTF-8 byte-order mark
    QString text;          // the decoded text, on the other path
    bool decoded = false;
    std::vector<ParsedChunk<Leaf>> chunks;

    bool allParsed() const {
        return std::all_of(chunks.begin(), chunks.end(), [](const auto& c) { return c.parsed; });
    }
};

using AllWork =
    std::tuple<CategoryWork<Delivery>, CategoryWork<NotDelivery>, CategoryWork<Discount>,
               CategoryWork<Gift>, CategoryWork<Util>, CategoryWork<Repair>>;

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";

bool startsWithBom(std::string_view bytes) {
    return bytes.starts_with(utf8Bom) || bytes.starts_with("\xFF\xFE") ||
           bytes.starts_with("\xFE\xFF") || bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4));
}

// Whether the bytes can go the byte path, and from where. A second mark
// right after the first is left to the decoder, which drops it.
template <class Leaf> void chooseBytePath(CategoryWork<Leaf>& work) {
    std::string_view body(work.bytes.constData(), std::size_t(work.bytes.size()));
    if (body.starts_with(utf8Bom)) {
        body.remove_prefix(utf8Bom.size());
        work.encoding = FileEncoding::Utf8Bom;
    } else if (startsWithBom(body)) {
        return;
    }
    if (body.starts_with(utf8Bom))
        return;
    work.bytePath = true;
    work.body = body;
}

template <class Leaf, class View>
void addChunkJobs(CategoryWork<Leaf>& work, View whole, std::size_t chunkSize,
                  std::vector<std::function<void()>>& jobs) {
    const std::vector<View> pieces = cutAtLineEnds(whole, chunkSize);
    work.chunks.clear();
    work.chunks.resize(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        jobs.push_back([&work, piece = pieces[i], i, last = i + 1 == pieces.size()] {
            parseChunk<Leaf>(piece, last, FileLoadSummary::problemLinesListed, work.chunks[i]);
        });
    }
}

void runAll(const std::vector<std::function<void()>>& jobs, unsigned threads, ProgressMeter& meter,
            double from, double to) {
    runJobs(
        jobs.size(), threads, [&](std::size_t i) { jobs[i](); }, meter, from, to);
}

template <class Leaf>
void collect(CategoryWork<Leaf>& work, FileLoadSummary& summary, LoadedRecords& records) {
    summary.encoding = work.encoding;
    summary.invalidBytes = work.invalidBytes;
    std::size_t lineOffset = 0;
    auto& runs = records.runs<Leaf>();
    for (ParsedChunk<Leaf>& chunk : work.chunks) {
        summary.records += chunk.records.size();
        summary.shortLines += chunk.shortLines;
        summary.unparsedLines += chunk.unparsedLines;
        for (std::size_t line : chunk.problemLines) {
            if (summary.problemLines.size() < FileLoadSummary::problemLinesListed)
                summary.problemLines.push_back(lineOffset + line);
        }
        lineOffset += chunk.pieces;
        if (!chunk.records.empty())
            runs.push_back(std::move(chunk.records));
    }
    work.chunks.clear();
}

} // namespace

LoadResult parseCategoryContents(std::array<QByteArray, CategoryCount> contents,
                                 const CategoryFileNames& fileNames, const WorkControl& control,
                                 const LoadOptions& options) {
    ProgressMeter meter(control);
    AllWork work;
    const bool narrowUtf8 = textbridge::narrowIsUtf8();
    double totalBytes = 0;
    double byteBytes = 0;
    std::vector<std::function<void()>> jobs;

    // First every file that can take the byte path, cut into runs of lines
    // for the workers. A run that turns out not to be round-trip UTF-8 sends
    // its whole file the other way afterwards.
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        CategoryWork<Leaf>& w = std::get<CategoryWork<Leaf>>(work);
        w.bytes = std::move(contents[k]);
        totalBytes += double(w.bytes.size());
        if (options.bytePath && narrowUtf8)
            chooseBytePath(w);
        if (w.bytePath) {
            byteBytes += double(w.bytes.size());
            addChunkJobs(w, w.body, options.chunkBytes, jobs);
        }
    });
    const double byteShare = totalBytes > 0 ? byteBytes / totalBytes : 1.0;
    runAll(jobs, options.threads, meter, 0, byteShare);

    // Then the rest: decoded whole (in parallel, one job per file), then
    // parsed in runs of lines like the others.
    jobs.clear();
    std::vector<std::function<void()>> textJobs;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        CategoryWork<Leaf>& w = std::get<CategoryWork<Leaf>>(work);
        if (w.bytePath && w.allParsed()) {
            w.bytes = QByteArray(); // the records hold what they need
            return;
        }
        w.chunks.clear();
        jobs.push_back([&w] {
            DecodedText decoded = decodeFileTextOrWindows1251(w.bytes);
            w.bytes = QByteArray();
            w.text = std::move(decoded.text);
            w.encoding = decoded.encoding;
            w.invalidBytes = decoded.hadInvalidBytes;
            w.decoded = true;
        });
    });
    if (!jobs.empty()) {
        const double from = meter.reported();
        const double decodeEnd = from + (1 - from) / 3;
        runAll(jobs, options.threads, meter, from, decodeEnd);
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            CategoryWork<Leaf>& w = std::get<CategoryWork<Leaf>>(work);
            if (w.decoded)
                addChunkJobs(w, QStringView(w.text), options.chunkBytes, textJobs);
        });
        runAll(textJobs, options.threads, meter, decodeEnd, 1);
    }

    LoadResult result;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        FileLoadSummary& summary = result.summary.files[k];
        summary.fileName = fileNames[k];
        collect(std::get<CategoryWork<Leaf>>(work), summary, result.records);
    });
    meter.report(1, true);
    return result;
}

LoadResult loadCategoryFiles(const CategoryFileNames& fileNames, const WorkControl& control,
                             const LoadOptions& options) {
    // Every file is read before any record is made, so that a missing or
    // unreadable file leaves the store exactly as it was.
    // The six are read side by side; a failure is reported for the first
    // failing file in category order, as reading one after the other would.
    // Each file is read under its shared lock, after any journal of a save
    // cut short is settled (CategoryFiles.h).
    std::array<QByteArray, CategoryCount> contents;
    std::array<std::optional<SettledJournal>, CategoryCount> settled;
    std::array<std::exception_ptr, CategoryCount> failures;
    {
        ProgressMeter meter(control);
        runJobs(
            CategoryCount, options.threads,
            [&](std::size_t k) {
                try {
                    CategoryFileContent content = readCategoryFile(fileNames[k], int(k), control);
                    contents[k] = std::move(content.bytes);
                    settled[k] = std::move(content.settled);
                } catch (...) {
                    failures[k] = std::current_exception();
                }
            },
            meter, 0, 0);
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    LoadResult result = parseCategoryContents(std::move(contents), fileNames, control, options);
    for (const std::optional<SettledJournal>& journal : settled) {
        if (journal)
            result.summary.settledJournals << journal->message;
    }
    return result;
}

void appendLoaded(Objects& store, LoadedRecords&& records) {
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        RecordQueue<Leaf>& queue = store.queue<Leaf>();
        for (std::vector<Leaf>& run : records.runs<Leaf>())
            queue.pushRun(std::move(run));
        records.runs<Leaf>().clear();
    });
}
