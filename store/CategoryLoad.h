#pragma once

#include "CategoryFiles.h"
#include "CategoryLine.h"
#include "FileText.h"
#include "Objects.h"

#include <QString>
#include <array>
#include <cstddef>
#include <tuple>
#include <vector>

// The load command without its window: read all six category files, then
// turn every line into a record, then append them to the store.

// What reading one category file found.
struct FileLoadSummary {
    QString fileName;
    FileEncoding encoding = FileEncoding::Utf8;
    bool invalidBytes = false;             // some bytes read as U+FFFD
    std::size_t records = 0;               // records made
    std::size_t shortLines = 0;            // lines with fewer fields than the category has
    std::size_t unparsedLines = 0;         // lines with an integer field that read as 0
    std::vector<std::size_t> problemLines; // line numbers (from 1), the first few of either kind

    static constexpr std::size_t problemLinesListed = 5;
};

struct LoadSummary {
    std::array<FileLoadSummary, CategoryCount> files;

    std::size_t totalRecords() const;
    // A few Russian lines for the operator: records per category, doubtful
    // lines with their numbers, files read as Windows-1251.
    QString describe() const;
};

// Records made from the files, by category, in file order.
class LoadedRecords {
public:
    template <class Leaf> std::vector<Leaf>& of() { return std::get<std::vector<Leaf>>(records_); }
    template <class Leaf> const std::vector<Leaf>& of() const {
        return std::get<std::vector<Leaf>>(records_);
    }

private:
    std::tuple<std::vector<Delivery>, std::vector<NotDelivery>, std::vector<Discount>,
               std::vector<Gift>, std::vector<Util>, std::vector<Repair>>
        records_;
};

struct LoadResult {
    LoadedRecords records;
    LoadSummary summary;
};

// Turns one category's text into records. Each line loses one CR at its end;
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
        if (!read.clean() && summary.problemLines.size() < FileLoadSummary::problemLinesListed)
            summary.problemLines.push_back(lineNumber);
    }
    summary.records = out.size();
}

// Reads and parses all six files. A file that cannot be read throws before
// any record is made (std::runtime_error, naming the file).
LoadResult loadCategoryFiles(const CategoryFileNames& fileNames);

// Appends the records to the store's queues, as loaded (not pending).
void appendLoaded(Objects& store, LoadedRecords&& records);
