#pragma once

#include "CategoryFiles.h"
#include "CategoryLine.h"
#include "FileFailure.h"
#include "LineSources.h"
#include "Objects.h"
#include "SaveJournal.h"
#include "SavePlanner.h"
#include "WorkControl.h"

#include <QString>
#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

// The save command without its window: append to each category's file the
// records added since the last successful save, in the order they were added.

struct SaveSummary {
    std::array<std::size_t, CategoryCount> written{};
    std::array<bool, CategoryCount> created{};          // the file did not exist before
    std::array<std::size_t, CategoryCount> rewritten{}; // lines changed, dropped or put back
    std::vector<SettledJournal> settled;                // journals of earlier saves settled first
    // Refused for a text the file's encoding cannot hold (Windows-1251).
    std::array<bool, CategoryCount> unencodable{};
    // Written to a database: `rewritten` counts its rows changed, not lines.
    bool database = false;

    std::size_t total() const; // the window words the summary (messages::saveSummaryText)
};

// Some categories could not be written. Those in `summary` were, and their
// records are no longer pending; the rest stay pending. `failures` says what
// failed for each of the rest, in category order, for the window to word;
// what() is their technical lines, for the log. Another storage's save (a
// database's, refusing the records another workstation changed) gives its
// own failure as `cause` instead, which the window words by its type.
class SaveError : public std::runtime_error {
public:
    SaveError(std::vector<FileFailure> failures, SaveSummary summary);
    static SaveError causedBy(std::exception_ptr cause, SaveSummary summary);
    std::vector<FileFailure> failures;
    std::exception_ptr cause;
    SaveSummary summary;

private:
    struct Caused {};
    SaveError(Caused, std::exception_ptr cause, SaveSummary summary);
};

struct SaveOptions {
    // Called on the saving thread once the new lines of every category
    // counted in `written` are on the disk, and before their journals are
    // removed: the window drops those records from its recovery file here,
    // so that a crash at any moment leaves each record either pending in
    // the recovery file or in its category file (see SettledJournal::note).
    std::function<void(const std::array<std::size_t, CategoryCount>& written)> whenDurable;
    // Kept in each journal and handed back by settleLeftoverJournals: names
    // the recovery file that holds the batch's records.
    QString journalNote;
    // Called on the saving thread once a category's journal is on the disk
    // and just before its batch goes in: the batch of `records` pending
    // records will lie at `offset` of the file. The window notes it in its
    // recovery file, so that a start that finds the batch there (settled by
    // whichever account) does not offer those records again.
    std::function<void(int category, qint64 offset, const QByteArray& batch, std::size_t records)>
        beforeAppend;
};

// Settles, under each file's lock, what a save that was cut short left
// behind: a batch that reached its file whole stays, a partial one is cut
// off again. Loads and saves do this themselves for the files they touch;
// the program does it at start.
// Takes the locks one file after another in category order, waiting as
// `control` allows (its status says who holds a lock; its stop ends the
// waits: the rest is left for a later load or save, and WorkCancelled is
// thrown once the files settled so far are named in `settledSoFar`).
std::vector<SettledJournal>
settleLeftoverJournals(const CategoryFileNames& fileNames, const WorkControl& control = {},
                       std::vector<SettledJournal>* settledSoFar = nullptr);

// The bytes a save appends for the pending records of one category.
template <class Leaf> QByteArray pendingLines(const RecordQueue<Leaf>& queue) {
    const bool narrowUtf8 = textbridge::narrowIsUtf8();
    QByteArray lines;
    lines.reserve(qsizetype(queue.pending().size()) * 96);
    for (std::size_t position : queue.pending())
        appendFormattedLine(lines, queue[position], narrowUtf8);
    return lines;
}

// Appends the pending records of each category to its file, in place: the
// file is opened for appending (created when missing) and never rewritten,
// copied or replaced, so its owner, group, mode, ACL and links stay as they
// are, and the space and time a save needs grow with the new lines only.
// Each file is locked exclusively while its batch goes in (LockedFile.h),
// so saves of several windows on one folder take turns, and what an earlier
// save cut short is settled first (SaveJournal.h). A batch is written in
// the file's own encoding (AppendEncoding.h), after a line end when the
// last old line had none, under a journal and flushed to the disk before
// the save counts it: after a crash or a power cut at any point the file
// holds its old bytes or its old bytes with the whole batch, once a later
// load, save or start has settled the journal. A failure for one category
// (a file that is not a regular file, a text the file's encoding cannot
// hold, a full disk) leaves that file as it was and its records pending;
// the others are saved, and SaveError names every failure. A save
// cancelled through `control` (WorkCancelled) before the appends begin
// changes no file and creates none.
//
// A save comes in three steps, so that the thread that writes never touches
// the store: planSave on the thread that owns the store, writeSave on any
// thread, applySave on the store's thread again. savePending does the three
// in a row.
SaveSummary savePending(Objects& store, const CategoryFileNames& fileNames,
                        const WorkControl& control = {}, const SaveOptions& options = {});

// What writeSave did: the categories written (summary), and why the others
// were not (empty when every category was).
struct SaveOutcome {
    SaveSummary summary;
    std::vector<FileFailure> failures;
    // Where the written lines lie now, by category: the sources of a
    // rewritten file (all of them, moved), and one source per appended line.
    struct Placed {
        bool rewritten = false;
        std::vector<LineSource> sources;
        std::vector<LineSource> appended;
        std::size_t changes = 0; // the plan's line changes written
        EncodingTally tally;     // of the file as written
    };
    std::array<Placed, CategoryCount> placed;
};

SavePlan planSave(const Objects& store);
// Writes the plan's lines as savePending describes; throws WorkCancelled
// when cancelled before the appends begin, having changed no file.
SaveOutcome writeSave(const SavePlan& plan, const CategoryFileNames& fileNames,
                      const WorkControl& control = {}, const SaveOptions& options = {});
// Marks the written records saved; throws SaveError when a category failed.
// Records added since the plan was made stay pending, after the written ones.
SaveSummary applySave(Objects& store, const SaveOutcome& outcome);

// Makes the next save write category `category`'s file in UTF-8 as a whole:
// every line of a loaded record rewritten from its record (the text of
// each kept; a line read as doubtful stays as it is), the new lines after
// them in UTF-8 too, through the same journalled rewrite as a correction.
void convertToUtf8(Objects& store, int category);
