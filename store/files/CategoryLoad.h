#pragma once

#include "CategoryFiles.h"
#include "CategoryLine.h"
#include "FileText.h"
#include "Objects.h"
#include "SaveJournal.h"
#include "WorkControl.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

// The load command without its window: read all six category files, then
// turn every line into a record, then append them to the store.

// What reading one category file found.
struct FileLoadSummary {
    QString fileName;
    // Without a byte-order mark: Windows1251 when every line with non-ASCII
    // bytes read as Windows-1251, else Utf8.
    FileEncoding encoding = FileEncoding::Utf8;
    bool invalidBytes = false;             // some bytes read as U+FFFD
    std::size_t windows1251Lines = 0;      // lines read as Windows-1251
    std::size_t records = 0;               // records made
    std::size_t shortLines = 0;            // lines with fewer fields than the category has
    std::size_t unparsedLines = 0;         // lines with an integer field that read as 0
    std::size_t doubtfulLines = 0;         // lines of either kind, or both
    std::vector<std::size_t> problemLines; // line numbers (from 1), the first few of either kind
    // What was wrong with each of problemLines (describeDoubtfulRecord);
    // empty where the text was parsed in one go (parseCategoryText).
    std::vector<QString> problemReasons;

    static constexpr std::size_t problemLinesListed = 100;
    static constexpr std::size_t problemLinesDescribed = 5; // in the load's summary text
};

struct LoadSummary {
    std::array<FileLoadSummary, CategoryCount> files;
    // Journals of saves cut short that the load settled before reading
    // (SaveJournal.h); the window drops their kept batches from the
    // recovery files their notes name.
    std::vector<SettledJournal> settled;

    // The window words the summary (messages::loadSummaryText).
    std::size_t totalRecords() const;
};

// Records made from the files, by category, in file order. They are kept
// in the runs of lines that the parse cut each file into, so that no record
// is moved before it reaches its queue.
class LoadedRecords {
public:
    template <class Leaf> std::vector<std::vector<Leaf>>& runs() {
        return std::get<std::vector<std::vector<Leaf>>>(runs_);
    }
    template <class Leaf> const std::vector<std::vector<Leaf>>& runs() const {
        return std::get<std::vector<std::vector<Leaf>>>(runs_);
    }
    template <class Leaf> std::size_t count() const {
        std::size_t n = 0;
        for (const auto& run : runs<Leaf>())
            n += run.size();
        return n;
    }
    // Calls f(record) for each record of the category, in file order.
    template <class Leaf, class F> void forEach(F&& f) const {
        for (const auto& run : runs<Leaf>())
            for (const Leaf& record : run)
                f(record);
    }

    // Where each run lies in its file, by category, in the order of runs().
    struct RunPlace {
        quint64 offset = 0, length = 0, hash = 0;
        std::size_t firstLine = 0;
        BlankLines blankLines; // within the run, from 1
        std::vector<DoubtfulRecord> doubtful;
    };
    std::array<std::vector<RunPlace>, CategoryCount> places;
    // Whether each range of LoadOptions::known still held the same bytes.
    std::array<std::vector<bool>, CategoryCount> knownStillThere;

private:
    template <class Leaf> using Runs = std::vector<std::vector<Leaf>>;
    PerCategory<Runs> runs_;
};

struct LoadResult {
    LoadedRecords records;
    LoadSummary summary;
};

// Turns one category's text into records, in one pass on the calling
// thread; the load command gives the same records and counts for the text
// that decodeCategoryFile makes of a file. Each line loses one CR at its end;
// lines that are then empty are skipped; a short line still gives a record,
// its missing fields at their defaults.
template <class Leaf>
void parseCategoryText(QStringView text, std::vector<Leaf>& out, FileLoadSummary& summary) {
    std::size_t lineNumber = 0;
    for (QStringView line : splitAtLineFeeds(text)) {
        ++lineNumber;
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        Leaf record;
        const LineReadResult read = readLine(record, line);
        out.push_back(std::move(record));
        if (read.shortLine)
            ++summary.shortLines;
        if (read.unparsedIntegers > 0)
            ++summary.unparsedLines;
        if (!read.clean()) {
            ++summary.doubtfulLines;
            if (summary.problemLines.size() < FileLoadSummary::problemLinesListed)
                summary.problemLines.push_back(lineNumber);
        }
    }
    summary.records = out.size();
}

// How the load command parses. The defaults are what the window uses; tests
// and benchmarks choose others to compare them.
struct LoadOptions {
    unsigned threads = 0;             // workers; 0: one per core
    std::size_t chunkBytes = 1 << 20; // the size of one worker job's run of lines
    // When the narrow code page is UTF-8, parse the lines that are
    // round-trip UTF-8 from their bytes; otherwise (and with false) decode
    // every line to UI text first. Both give the same records.
    bool bytePath = true;
    // Ranges of the files that earlier loads and saves read or wrote
    // (knownRanges): the load tells whether each still holds its bytes.
    struct KnownRange {
        quint64 offset = 0, length = 0, hash = 0;
    };
    std::array<std::vector<KnownRange>, CategoryCount> known{};
    // Let each mapped file's pages go as soon as their run is parsed, so
    // that the load's resident memory stays its records plus the runs in
    // hand instead of records plus files. Off by default: the system's
    // unmapping interrupts every worker, which costs a fifth to a third of
    // the load's time, while the pages of a mapping, unlike a copy, are the
    // page cache's, which the system can take back anyway.
    bool releaseParsedPages = false;
    // The memory the load may take, in bytes; 0: what the system says is
    // available (MemAvailable). A load whose records would need more is
    // refused before they have taken it and before the store is touched:
    // where the files' sizes alone cannot rule that out, each run's records
    // are counted against it just before its parse (loadCategoryFiles).
    std::uint64_t availableMemory = 0;
};

// The memory the records of `contents` will take at most, estimated from
// each file's size and its lines that hold anything (blank lines cost
// nothing), and the category whose file needs the most.
struct LoadMemoryNeed {
    std::uint64_t bytes = 0;
    int largest = 0;
};
LoadMemoryNeed loadMemoryNeed(const std::array<QByteArray, CategoryCount>& contents,
                              unsigned threads = 0);
// At least loadMemoryNeed(contents).bytes, from the files' sizes alone:
// what the records would take were every other byte a line of its own.
std::uint64_t loadMemoryBound(const std::array<QByteArray, CategoryCount>& contents);
// What the system says a process may still take without swapping
// (MemAvailable), in bytes; 0 when it does not say.
std::uint64_t availableMemory();

// The ranges of the store's line sources, for LoadOptions::known.
std::array<std::vector<LoadOptions::KnownRange>, CategoryCount> knownRanges(const Objects& store);

// Reads and parses all six files; touches no store, so it may run on any
// thread. A file that cannot be read throws before any record is made
// (FileError, naming the file), as does a load beyond the memory the machine
// has left or a file cut shorter while it was read. Reports progress and can be
// cancelled through `control`; a cancelled load throws WorkCancelled.
LoadResult loadCategoryFiles(const CategoryFileNames& fileNames, const WorkControl& control = {},
                             const LoadOptions& options = {});

// The files loadCategoryFiles parsed stay mapped for a moment after it
// returns (their locks do not): a worker of the pool unmaps them, off the
// caller's way. This waits until every load's mappings are gone, for a
// measurement of the memory the records alone take.
void waitForReleasedMappings();

// The parse half of loadCategoryFiles, for contents already read, by
// category index; `fileNames` only name the files in the summary.
LoadResult parseCategoryContents(std::array<QByteArray, CategoryCount> contents,
                                 const CategoryFileNames& fileNames,
                                 const WorkControl& control = {}, const LoadOptions& options = {});

// Appends the records to the store's queues, as loaded (not pending),
// handing each run of records over to its queue whole, with where each run
// lies in its file. A source of an earlier load whose bytes the file no
// longer holds is marked so; one whose bytes are still there at the same
// place is the same lines as the new run there, and their records become
// copies of one another.
void appendLoaded(Objects& store, LoadedRecords&& records);
