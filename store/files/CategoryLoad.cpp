#include "CategoryLoad.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"

#include "ChunkedParse.h"
#include "FileFailure.h"
#include "FilesLog.h"
#include "ParallelJobs.h"
#include "SystemError.h"
#include "ThreadPool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

std::size_t LoadSummary::totalRecords() const {
    std::size_t total = 0;
    for (const FileLoadSummary& file : files)
        total += file.records;
    return total;
}

namespace {

// Where the load command stands with one category.
template <class Leaf> struct CategoryWork {
    QByteArray bytes;
    std::optional<ByteOrderMark> mark;
    // UTF-16 or UTF-32 by the mark: runs are cut at line feed units and
    // decoded each on its own; otherwise each line is read from its bytes.
    bool unicode = false;
    std::vector<std::string_view> runs;
    std::vector<ParsedChunk<Leaf>> chunks;
    std::vector<quint64> hashes; // lineSourceHash of each run
};

using AllWork =
    std::tuple<CategoryWork<Delivery>, CategoryWork<NotDelivery>, CategoryWork<Discount>,
               CategoryWork<Gift>, CategoryWork<Util>, CategoryWork<Repair>>;

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";

// The bytes that hold lines. A second UTF-8 mark right after the first is
// no part of the text either, as the whole-file decoder has always dropped it
// (a second UTF-16 or UTF-32 mark is dropped by the decoding of the first run).
template <class Leaf> std::string_view bodyOf(const CategoryWork<Leaf>& work) {
    std::string_view body(work.bytes.constData(), std::size_t(work.bytes.size()));
    if (work.mark) {
        body.remove_prefix(std::size_t(work.mark->size));
        if (work.mark->encoding == FileEncoding::Utf8Bom && body.starts_with(utf8Mark))
            body.remove_prefix(utf8Mark.size());
    }
    return body;
}

// The memory a load may still take where the files' sizes alone cannot rule
// out running short of it. Each run's records are counted against it just
// before they are made, as loadMemoryNeed counts them, so that a load too
// large stops before it has taken what the system has, without a pass over
// every file before the parse: the count reads each run as its parse is
// about to.
class MemoryBudget {
public:
    // Thrown by takeRun: the runs so far need more than there is.
    struct Spent {};

    explicit MemoryBudget(std::uint64_t available) : left_(available) {}

    // What the records of `run` will take at most, counted against what is
    // left; Spent when it is more.
    template <class Leaf> void takeRun(std::string_view run) {
        const std::uint64_t need =
            chunked::countRecordLines(run.data(), run.data() + run.size()) * sizeof(Leaf) +
            std::uint64_t(run.size()) * 5 / 4;
        std::uint64_t left = left_.load();
        do {
            if (need > left)
                throw Spent{};
        } while (!left_.compare_exchange_weak(left, left - need));
    }

private:
    std::atomic<std::uint64_t> left_;
};

// With `release`, the pieces lie in a mapping of the file, whose pages each
// job lets go once its piece is parsed: the records hold copies of what they
// need, so a load's resident memory is its records plus the runs in hand.
// With a `budget`, each piece's records are counted against it first.
template <class Leaf, class View, class Parse>
void addChunkJobs(CategoryWork<Leaf>& work, const std::vector<View>& pieces, bool release,
                  MemoryBudget* budget, std::vector<std::function<void()>>& jobs, Parse parse) {
    work.chunks.clear();
    work.chunks.resize(pieces.size());
    work.hashes.assign(pieces.size(), 0);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        jobs.push_back(
            [&work, parse, release, budget, piece = pieces[i], i, last = i + 1 == pieces.size()] {
                if (budget)
                    budget->takeRun<Leaf>(piece);
                parse(piece, last, work.chunks[i]);
                // The parse's own scan of the run computed the hash where it
                // read the run straight from its bytes.
                const std::optional<quint64> hash = work.chunks[i].hash;
                work.hashes[i] = hash ? *hash : lineSourceHash(piece.data(), piece.size());
                if (release)
                    releaseMappedPages(piece);
            });
    }
}

void runAll(const std::vector<std::function<void()>>& jobs, unsigned threads, ProgressMeter& meter,
            double from, double to) {
    runJobs(
        jobs.size(), threads, [&](std::size_t i) { jobs[i](); }, meter, from, to);
}

bool holdsNonAscii(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A run read straight from its bytes was not tallied line by line. That
// matters only when another run of the file read as Windows-1251: the file
// is a Windows-1251 file only if no line holds UTF-8 beyond ASCII.
template <class Leaf> void completeTally(CategoryWork<Leaf>& work) {
    const bool windows1251 = std::any_of(work.chunks.begin(), work.chunks.end(), [](const auto& c) {
        return c.tally.windows1251Lines > 0;
    });
    if (!windows1251)
        return;
    for (std::size_t i = 0; i < work.chunks.size(); ++i) {
        if (!work.chunks[i].tallied && holdsNonAscii(work.runs[i]))
            ++work.chunks[i].tally.utf8Lines;
    }
}

template <class Leaf>
void collect(CategoryWork<Leaf>& work, FileLoadSummary& summary, LoadedRecords& records,
             std::vector<LoadedRecords::RunPlace>& places) {
    const QStringList captions = columnCaptions(CategoryTraits<Leaf>::index);
    LineTally tally;
    std::size_t lineOffset = 0;
    auto& runs = records.runs<Leaf>();
    for (std::size_t i = 0; i < work.chunks.size(); ++i) {
        ParsedChunk<Leaf>& chunk = work.chunks[i];
        if (!chunk.records.empty()) {
            const std::string_view run = work.runs[i];
            places.push_back({.offset = quint64(run.data() - work.bytes.constData()),
                              .length = run.size(),
                              .hash = work.hashes[i],
                              .firstLine = lineOffset + 1,
                              .blankLines = std::move(chunk.blankLines),
                              .doubtful = chunk.doubtful});
        }
        tally.add(chunk.tally);
        summary.records += chunk.records.size();
        summary.shortLines += chunk.shortLines;
        summary.unparsedLines += chunk.unparsedLines;
        summary.doubtfulLines += chunk.doubtfulLines;
        // Each problem line is the line of the doubtful record at the same
        // place of the chunk's list, both kept as the parse met them.
        for (std::size_t i = 0; i < chunk.problemLines.size(); ++i) {
            if (summary.problemLines.size() >= FileLoadSummary::problemLinesListed)
                break;
            summary.problemLines.push_back(lineOffset + chunk.problemLines[i]);
            if (i < chunk.doubtful.size())
                summary.problemReasons.push_back(
                    describeDoubtfulRecord(chunk.doubtful[i], captions));
        }
        lineOffset += chunk.pieces;
        if (!chunk.records.empty())
            runs.push_back(std::move(chunk.records));
    }
    summary.encoding = work.mark ? work.mark->encoding : tally.encoding();
    summary.invalidBytes = tally.replaced;
    summary.windows1251Lines = tally.windows1251Lines;
    work.chunks.clear();
}

std::vector<bool> stillThere(const QByteArray& bytes,
                             const std::vector<LoadOptions::KnownRange>& known) {
    std::vector<bool> there;
    there.reserve(known.size());
    for (const LoadOptions::KnownRange& r : known) {
        there.push_back(r.offset + r.length <= quint64(bytes.size()) &&
                        lineSourceHash(bytes.constData() + r.offset, r.length) == r.hash);
    }
    return there;
}

} // namespace

namespace {

// parseCategoryContents; the contents marked in `release` are mappings of
// their files (readCategoryFile), whose pages go once parsed. With a
// `budget`, MemoryBudget::Spent stops the parse once its runs need more.
LoadResult parseContents(std::array<QByteArray, CategoryCount> contents,
                         const CategoryFileNames& fileNames, const WorkControl& control,
                         const LoadOptions& options, const std::array<bool, CategoryCount>& release,
                         MemoryBudget* budget) {
    ProgressMeter meter(control);
    AllWork work;
    const ByteLineReading reading{.direct = options.bytePath && textbridge::narrowTakesUtf8()};
    const ByteLineReading markedReading{.direct = reading.direct, .markedUtf8 = true};
    std::vector<std::function<void()>> jobs;

    // Every file is cut into runs of whole lines for the workers, and each
    // run is read in its own encoding without decoding the file first.
    // Windows-1251 and UTF-8 never hold a line feed byte inside a character,
    // so a run of them is cut at LF bytes and each of its lines read as it
    // reads; UTF-16 and UTF-32 are cut at line feed units and each run is
    // decoded on its worker.
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        CategoryWork<Leaf>& w = std::get<CategoryWork<Leaf>>(work);
        w.bytes = std::move(contents[k]);
        w.mark = byteOrderMarkOf(w.bytes);
        w.unicode = w.mark && unicodeUnitSize(w.mark->encoding) > 0;
        if (w.unicode) {
            w.runs = cutAtLineUnits(bodyOf(w), options.chunkBytes, w.mark->encoding);
            addChunkJobs(w, w.runs, release[k], budget, jobs,
                         [encoding = w.mark->encoding, first = w.runs.front().data()](
                             std::string_view run, bool last, auto& out) {
                             parseUnicodeChunk<Leaf>(run, run.data() == first, last, encoding,
                                                     FileLoadSummary::problemLinesListed, out);
                         });
            return;
        }
        w.runs = cutAtLineEnds(bodyOf(w), options.chunkBytes);
        const ByteLineReading how = w.mark ? markedReading : reading;
        addChunkJobs(w, w.runs, release[k], budget, jobs,
                     [how](std::string_view run, bool last, auto& out) {
                         parseChunk<Leaf>(run, last, how, FileLoadSummary::problemLinesListed, out);
                     });
    });
    runAll(jobs, options.threads, meter, 0, 1);
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        CategoryWork<Leaf>& w = std::get<CategoryWork<Leaf>>(work);
        if (!w.unicode)
            completeTally(w);
    });

    LoadResult result;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        CategoryWork<Leaf>& w = std::get<CategoryWork<Leaf>>(work);
        FileLoadSummary& summary = result.summary.files[k];
        summary.fileName = fileNames[k];
        collect(w, summary, result.records, result.records.places[k]);
        result.records.knownStillThere[k] = stillThere(w.bytes, options.known[k]);
        w.runs.clear();
        w.bytes = QByteArray(); // the records hold what they need
    });
    meter.report(1, true);
    return result;
}

} // namespace

LoadResult parseCategoryContents(std::array<QByteArray, CategoryCount> contents,
                                 const CategoryFileNames& fileNames, const WorkControl& control,
                                 const LoadOptions& options) {
    return parseContents(std::move(contents), fileNames, control, options, {}, nullptr);
}

LoadMemoryNeed loadMemoryNeed(const std::array<QByteArray, CategoryCount>& contents,
                              unsigned threads) {
    // The files in segments of whole lines, counted side by side.
    struct Segment {
        int category;
        std::string_view bytes;
        std::size_t lines = 0;
    };
    std::vector<Segment> segments;
    for (int k = 0; k < CategoryCount; ++k) {
        const std::string_view body(contents[k].constData(), std::size_t(contents[k].size()));
        for (const std::string_view run : cutAtLineEnds(body, std::size_t(8) << 20))
            segments.push_back({k, run});
    }
    runJobs(segments.size(), threads, [&](std::size_t i) {
        segments[i].lines = chunked::countRecordLines(
            segments[i].bytes.data(), segments[i].bytes.data() + segments[i].bytes.size());
    });
    std::array<std::uint64_t, CategoryCount> lines{}, perRecord{};
    for (const Segment& segment : segments)
        lines[std::size_t(segment.category)] += segment.lines;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        perRecord[CategoryTraits<Leaf>::index] = sizeof(Leaf);
    });
    // Each record's own size, and at most every byte of its file once more
    // for texts too long to live inside their records, with the
    // allocator's rounding; the file itself is a mapping of the page cache.
    LoadMemoryNeed need;
    std::uint64_t most = 0;
    for (int k = 0; k < CategoryCount; ++k) {
        const std::uint64_t bytes = lines[std::size_t(k)] * perRecord[std::size_t(k)] +
                                    std::uint64_t(contents[k].size()) * 5 / 4;
        need.bytes += bytes;
        if (bytes > most) {
            most = bytes;
            need.largest = k;
        }
    }
    return need;
}

std::uint64_t loadMemoryBound(const std::array<QByteArray, CategoryCount>& contents) {
    std::array<std::uint64_t, CategoryCount> perRecord{};
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        perRecord[CategoryTraits<Leaf>::index] = sizeof(Leaf);
    });
    std::uint64_t bound = 0;
    for (int k = 0; k < CategoryCount; ++k) {
        // A line that makes a record holds a byte other than CR and LF, and
        // all but the last end with a line feed: at most every other byte
        // begins one. The texts as loadMemoryNeed counts them.
        const auto size = std::uint64_t(contents[k].size());
        bound += (size + 1) / 2 * perRecord[std::size_t(k)] + size * 5 / 4;
    }
    return bound;
}

std::uint64_t availableMemory() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : meminfo.read(qint64{64} * 1024).split('\n')) {
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toULongLong() * 1024;
    }
    return 0;
}

namespace {

// The memory a load of `contents` may take where the records might not fit
// into what the machine has left: nothing where even the most records the
// files could hold fit (or the system does not say), so that no line is
// counted (see MemoryBudget).
std::optional<std::uint64_t>
memoryToCountAgainst(const std::array<QByteArray, CategoryCount>& contents,
                     const LoadOptions& options) {
    const std::uint64_t available =
        options.availableMemory > 0 ? options.availableMemory : availableMemory();
    if (available == 0 || loadMemoryBound(contents) <= available)
        return std::nullopt;
    return available;
}

// Refuses a load whose records would not fit into the memory the machine
// has left, so that the operator reads why instead of the system's
// out-of-memory killer ending the program; returns where they fit after all.
void refuseBeyondMemory(const std::array<QByteArray, CategoryCount>& contents,
                        const CategoryFileNames& fileNames, const LoadOptions& options,
                        std::uint64_t available) {
    const LoadMemoryNeed need = loadMemoryNeed(contents, options.threads);
    if (need.bytes <= available)
        return;
    FileFailure failure;
    failure.kind = FileFailure::Kind::TooLargeForMemory;
    failure.path = fullPath(fileNames[need.largest]);
    failure.needed = need.bytes;
    failure.available = available;
    throw FileError(std::move(failure));
}

// The loads' mappings that a worker has yet to drop.
struct PendingReleases {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t count = 0;
};
// Never destroyed: a worker may still be dropping a load's mappings while
// the process's statics go at its end.
PendingReleases& pendingReleases() {
    static auto* const pending = new PendingReleases; // NOLINT: lives as long as the process
    return *pending;
}

// The records hold copies of what they need: the locks go now, as soon as
// the bytes are read, and the mappings on a worker of the pool, since
// unmapping a large file takes the system a while that nobody need wait
// for.
void releaseMappings(std::array<std::shared_ptr<const MappedFile>, CategoryCount>& mappings,
                     std::array<std::shared_ptr<const FileHandle>, CategoryCount>& files) {
    for (const std::shared_ptr<const FileHandle>& file : files) {
        if (file)
            unlockWholeFile(file->get());
    }
    files = {};
    if (std::none_of(mappings.begin(), mappings.end(), [](const auto& m) { return m != nullptr; }))
        return;
    PendingReleases& pending = pendingReleases();
    {
        const std::lock_guard lock(pending.mutex);
        ++pending.count;
    }
    ThreadPool::shared().submit([&pending, dropped = std::move(mappings)]() mutable {
        dropped = {};
        const std::lock_guard lock(pending.mutex);
        if (--pending.count == 0)
            pending.done.notify_all();
    });
    mappings = {};
}

} // namespace

void waitForReleasedMappings() {
    PendingReleases& pending = pendingReleases();
    std::unique_lock lock(pending.mutex);
    pending.done.wait(lock, [&] { return pending.count == 0; });
}

LoadResult loadCategoryFiles(const CategoryFileNames& fileNames, const WorkControl& control,
                             const LoadOptions& options) {
    // Every file is read before any record is made, so that a missing or
    // unreadable file leaves the store exactly as it was.
    // The six are read side by side; a failure is reported for the first
    // failing file in category order, as reading one after the other would.
    // Each file is read under its shared lock, after any journal of a save
    // cut short is settled (CategoryFiles.h).
    // The files are parsed straight from read-only mappings, up to the size
    // each had once its lock was granted, instead of from copies: no memory
    // of the files' size is filled, and no byte is copied before the parse.
    QElapsedTimer clock;
    clock.start();
    std::array<QByteArray, CategoryCount> contents;
    std::array<std::shared_ptr<const MappedFile>, CategoryCount> mappings;
    std::array<std::shared_ptr<const FileHandle>, CategoryCount> mappedFiles;
    std::array<std::optional<SettledJournal>, CategoryCount> settled;
    std::array<std::exception_ptr, CategoryCount> failures;
    {
        // The locks one after another in category order, as every save and
        // settle takes them, so that a load never holds a lock while it
        // waits for a lower one; once all are held, the six are read side
        // by side. A file that fails stops the locking there: the later
        // ones are never waited for.
        std::array<LockedCategoryFile, CategoryCount> locked;
        for (int k = 0; k < CategoryCount; ++k) {
            try {
                locked[k] = openCategoryFile(fileNames[k], k, control);
            } catch (...) {
                failures[k] = std::current_exception();
                break;
            }
        }
        ProgressMeter meter(control);
        runJobs(
            CategoryCount, options.threads,
            [&](std::size_t k) {
                if (!locked[k].file.isOpen())
                    return;
                try {
                    CategoryFileContent content = readLockedFile(std::move(locked[k]), true);
                    contents[k] = std::move(content.bytes);
                    mappings[k] = std::move(content.mapping);
                    mappedFiles[k] = std::move(content.file);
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
    const std::optional<std::uint64_t> countedAgainst = memoryToCountAgainst(contents, options);
    qint64 bytes = 0;
    for (const QByteArray& content : contents)
        bytes += content.size();
    // Pages go as they are parsed only where asked and where the file is a
    // mapping: a file read into memory of its own keeps its bytes until the
    // parse ends.
    std::array<bool, CategoryCount> mapped{};
    for (int k = 0; k < CategoryCount; ++k)
        mapped[k] = options.releaseParsedPages && mappings[k] != nullptr;
    LoadResult result;
    if (!countedAgainst) {
        result = parseContents(std::move(contents), fileNames, control, options, mapped, nullptr);
    } else {
        // Where the parse stops, the whole files are counted for the
        // refusal's figures; the bytes are the mappings' (the copies share
        // them).
        const std::array<QByteArray, CategoryCount> counted = contents;
        MemoryBudget budget(*countedAgainst);
        try {
            result =
                parseContents(std::move(contents), fileNames, control, options, mapped, &budget);
        } catch (const MemoryBudget::Spent&) {
            refuseBeyondMemory(counted, fileNames, options, *countedAgainst);
            // The runs of a UTF-16 or UTF-32 file, cut at line feed units,
            // can count a line more than the whole file does: it fits.
            result = parseContents(counted, fileNames, control, options, mapped, nullptr);
        }
    }
    // A file that another program cut shorter while it was read gave zeros
    // for the lost bytes: nothing of the load may reach the store.
    for (int k = 0; k < CategoryCount; ++k) {
        if (mappings[k] && mappings[k]->cut()) {
            FileFailure failure;
            failure.kind = FileFailure::Kind::CutWhileReading;
            failure.path = fullPath(fileNames[k]);
            throw FileError(std::move(failure));
        }
    }
    releaseMappings(mappings, mappedFiles);
    for (const std::optional<SettledJournal>& journal : settled) {
        if (journal)
            result.summary.settled.push_back(*journal);
    }
    qCInfo(filesLog).noquote() << "load" << QFileInfo(fullPath(fileNames[0])).absolutePath() << "-"
                               << CategoryCount << "files," << result.summary.totalRecords()
                               << "records," << bytes << "bytes," << clock.elapsed() << "ms";
    return result;
}

std::array<std::vector<LoadOptions::KnownRange>, CategoryCount> knownRanges(const Objects& store) {
    std::array<std::vector<LoadOptions::KnownRange>, CategoryCount> known;
    for (int k = 0; k < CategoryCount; ++k) {
        for (const auto& [first, source] : store.sources(k).all())
            known[k].push_back({source.offset, source.length, source.hash});
    }
    return known;
}

namespace {

// The sources of the run just loaded, and what the load found of the
// earlier ones.
void placeLoadedRuns(LineSources& sources, std::size_t first,
                     const std::vector<std::size_t>& runSizes,
                     const std::vector<LoadedRecords::RunPlace>& places,
                     const std::vector<bool>& knownStillThere) {
    // Sources found unchanged, by offset, before the new ones join them.
    // A load not told of the earlier sources (knownRanges) leaves them as
    // they are and finds no copies.
    std::map<quint64, const LineSource*> unchanged;
    const bool checked = knownStillThere.size() == sources.all().size();
    std::size_t i = 0;
    for (auto& [position, source] : sources.all()) {
        if (!checked)
            break;
        const bool there = knownStillThere[i++];
        if (!there) {
            source.valid = false;
        } else if (source.valid && source.gone.empty()) {
            unchanged.emplace(source.offset, &source);
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> copies; // original, copy first position
    std::vector<std::size_t> copyCounts;
    std::size_t position = first;
    for (std::size_t r = 0; r < places.size() && r < runSizes.size(); ++r) {
        const LoadedRecords::RunPlace& place = places[r];
        LineSource source;
        source.firstPosition = position;
        source.count = runSizes[r];
        source.offset = place.offset;
        source.length = place.length;
        source.hash = place.hash;
        source.firstLine = place.firstLine;
        source.blankLines = place.blankLines;
        source.doubtful = place.doubtful;
        // The same bytes at the same place are the same lines, and the
        // parse cut both at the same line feeds: the shorter range's
        // records are the first records of the longer.
        if (auto it = unchanged.find(place.offset); it != unchanged.end()) {
            copies.emplace_back(it->second->firstPosition, position);
            copyCounts.push_back(std::min(it->second->count, source.count));
        }
        position += source.count;
        sources.add(source);
    }
    for (std::size_t c = 0; c < copies.size(); ++c)
        sources.addCopies(copies[c].first, copies[c].second, copyCounts[c]);
}

} // namespace

void appendLoaded(Objects& store, LoadedRecords&& records) {
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        std::vector<std::size_t> runSizes;
        for (const auto& run : records.runs<Leaf>())
            runSizes.push_back(run.size());
        const std::size_t first = store.size(k);
        placeLoadedRuns(store.sources(k), first, runSizes, records.places[k],
                        records.knownStillThere[k]);
        store.appendLoadedRuns(records.runs<Leaf>());
    });
}
