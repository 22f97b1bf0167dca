#pragma once

#include "CategoryFiles.h"
#include "CategoryLoad.h"
#include "Objects.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <vector>

// A load of files that this window has read before: each line is listed
// once. The lines of the file as it is now are matched with the lines the
// records were read from, by their place and their bytes:
//
// - a range of lines still holding the bytes it held, at the same place,
//   is the same lines;
// - between such ranges, the lines are matched by their content in order
//   (the longest common sequence of lines), a record corrected here by the
//   line it was read from;
// - of what is left between two matched lines, the old lines and the new
//   are paired in order: a pair is a line changed elsewhere, an old line
//   left over was removed elsewhere, a new one was added.
//
// A changed line replaces its record and a removed one takes its record
// off the list, unless the record has a correction not yet saved here:
// then the record stays as the operator made it and the line is a conflict
// (Objects::conflictAt), which the next save leaves for the operator to
// decide. Lines added are appended in the file's order. Records added here
// and not yet saved stay pending. A file put in place of the one read (a
// new inode), or one of whose lines none is found again, is read anew: its
// old records leave the list (those with corrections stay, as conflicts of
// lines removed elsewhere) and all its lines are added.

// A category file as the refresh reads it, once the load has parsed it.
struct FileSnapshot {
    bool taken = false; // the category has lines read before: refreshed
    QString fileName;
    QByteArray bytes;
    FileIdentity identity;
};

// What the refresh found, by category; the window words it
// (messages::refreshSummaryText).
struct RefreshSummary {
    // Where the records were refreshed from.
    enum class Source { Files, Database };
    Source source = Source::Files;
    std::array<bool, CategoryCount> refreshed{};
    std::array<bool, CategoryCount> readAnew{};
    std::array<std::size_t, CategoryCount> added{}, changed{}, removed{}, conflicts{};

    bool any() const;
};

// Which file each name names now; unknown for a file that is missing.
FileIdentity fileIdentityOf(const QString& path);

// The snapshots a refresh needs, taken right after the load read the files:
// the bytes of each file whose category `refreshed` names, and every file's
// identity. May run on any thread; throws FileError (RefreshReadFailed) for
// a file it cannot read.
std::array<FileSnapshot, CategoryCount>
takeSnapshots(const CategoryFileNames& fileNames, const std::array<bool, CategoryCount>& refreshed);

// Whether every range of lines the category's records were read from still
// holds the same bytes at the same place in `bytes` (lines appended after
// them or elsewhere do not count).
bool sourcesInPlace(const Objects& store, int category, const QByteArray& bytes);

// The categories with lines read before (they have line sources).
std::array<bool, CategoryCount> categoriesToRefresh(const Objects& store);

// Appends what the load read for the categories seen the first time (as
// appendLoaded) and refreshes the others from their snapshots. A snapshot
// whose bytes are no longer those the load parsed throws FileError
// (ChangedWhileReading) before that category changes.
// `loaded`, when given, is what the load counted of each file's encoding,
// which the store keeps for the next save's appends.
RefreshSummary appendOrRefresh(Objects& store, LoadedRecords&& records,
                               const std::array<FileSnapshot, CategoryCount>& snapshots,
                               const LoadSummary* loaded = nullptr);

// Of the old lines and the new ones left between two matched lines, those
// that are one line changed: pairs in order, the most fields alike in all,
// each pair alike in at least half its fields. Past `maxCells` comparisons
// the lines are paired in order.
std::vector<std::pair<std::size_t, std::size_t>>
pairChangedLines(const std::vector<QByteArray>& oldLines, const std::vector<QByteArray>& newLines,
                 std::size_t maxCells = 250000);

// Before a save: refreshes the files read before that the save writes to
// (lines to rewrite or to append) and whose ranges no longer hold their
// bytes, so that the save writes against the files as they are, every
// conflict is known (Objects::conflicts), and the window lists the files as
// they are after it. Throws FileError (RefreshReadFailed) for a file it
// cannot read.
void refreshChangedFiles(Objects& store, const CategoryFileNames& fileNames);

// The longest common sequence of `a` and `b`, as pairs of indexes in order;
// past `maxDifferences` differences it gives up and returns only the common
// start and end.
std::vector<std::pair<std::size_t, std::size_t>> commonLines(const std::vector<quint64>& a,
                                                             const std::vector<quint64>& b,
                                                             std::size_t maxDifferences = 2000);
