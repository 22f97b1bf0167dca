/*
 * Saves records by category in three stages: a plan is built from the store, written to the files
 * without touching the store, then applied back to the store. The middle stage takes every
 * category through opening and settling, then batch planning, then writing, and a category that
 * fails one step is left out of the later ones while the others go on. Progress, outcome and
 * per-category state are shared across those steps. Applying marks what was written before it
 * reports failures by throwing. Journals left by an interrupted save can also be settled on their
 * own.
 */
#include "CategorySave.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"
#include "FilesLog.h"
#include "LockedFile.h"
#include "SaveExecutor.h"
#include "SaveJournal.h"
#include "SystemError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace {

// Gives one technical line per failure, joined without a trailing line feed; an empty list gives
// an empty string.
std::string technicalLines(const std::vector<FileFailure>& failures) {
    QStringList lines;
    for (const FileFailure& failure : failures)
        lines << technicalText(failure);
    return lines.join(u'\n').toStdString();
}

} // namespace

// The base class is initialized before the members, so technicalLines reads the parameter while it
// still holds the failures; only then are they moved into the member.
SaveError::SaveError(std::vector<FileFailure> failures, SaveSummary summary)
    : std::runtime_error(technicalLines(failures)), failures(std::move(failures)),
      summary(std::move(summary)) {}

namespace {

// Throws the stored exception again, the only way to reach its text through an exception_ptr. The
// text is copied into the returned string, so it outlives the handler. `cause` must not be null,
// since std::rethrow_exception requires an exception to throw.
std::string whatOf(const std::exception_ptr& cause) {
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "a failure of unknown type";
    }
}

} // namespace

// As in the other constructor, the text is taken from `cause` before the member initializer moves
// it away. `failures` stays empty here, so a handler has to look at `cause` to tell the two forms
// apart.
SaveError::SaveError(Caused, std::exception_ptr cause, SaveSummary summary)
    : std::runtime_error(whatOf(cause)), cause(std::move(cause)), summary(std::move(summary)) {}

// The private Caused tag selects the constructor, so outside code can build this form through this
// function only.
SaveError SaveError::causedBy(std::exception_ptr cause, SaveSummary summary) {
    return {Caused{}, std::move(cause), std::move(summary)};
}

// Adds up the pending records counted as written; rewritten lines and created files are not part
// of the sum.
std::size_t SaveSummary::total() const {
    std::size_t sum = 0;
    for (std::size_t n : written)
        sum += n;
    return sum;
}

namespace {

// One save of the six files, category after category in each step.
class SaveRun {
public:
    // Plan, names and options are held by reference and must outlive the run. writeSave meets this
    // by building and running the object within one expression.
    SaveRun(const SavePlan& plan, const CategoryFileNames& fileNames, const WorkControl& control,
            const SaveOptions& options)
        : plan_(plan), fileNames_(fileNames), options_(options), meter_(control) {}

    // Runs each step for all categories before the next step starts, so a file that cannot be
    // opened or a text that cannot be encoded shows up before the first append. Call it once per
    // object, because the result is moved out at the end.
    SaveOutcome run() {
        // Every existing file open and locked, in category order (so that
        // two saves never wait for each other crosswise), with what an
        // earlier save cut short settled first. Until the appends begin, a
        // cancel changes no file and creates none.
        for (int k = 0; k < CategoryCount; ++k) {
            appends_[k].count = plan_.categories[k].count;
            appends_[k].due = true;
            tryCategory(k, [&](CategoryAppend& c) { openAndSettle(k, c); });
            // Opening takes the first 5 % of the progress and planning the next 5 %. With six
            // categories, the third one opened reports 0.05 * 3 / 6 = 0.025; the writes then go
            // from 0.1 to 1.
            meter_.report(0.05 * (k + 1) / CategoryCount);
            meter_.throwIfCancelled();
        }
        // The batches, in each file's own encoding.
        for (int k = 0; k < CategoryCount; ++k) {
            tryCategory(k, [&](CategoryAppend& c) {
                planCategoryWrite(c, plan_.categories[k], k, fileNames_[k]);
            });
            meter_.report(0.05 + 0.05 * (k + 1) / CategoryCount);
            meter_.throwIfCancelled();
        }
        meter_.throwIfCancelled();
        // From here on the save runs to its end.
        writeAll();
        // Only categories still due and not failed reach the summary. The others keep a written
        // count of 0 and an empty Placed, by which applySave leaves their records pending.
        for (int k = 0; k < CategoryCount; ++k) {
            if (appends_[k].due && !appends_[k].failed)
                count(k);
        }
        // The callback must run before the journals go. If the program died between the two in the
        // other order, the recovery file would still list records that are already in their
        // category file, with no journal left to show it.
        if (options_.whenDurable)
            options_.whenDurable(outcome_.summary.written);
        for (const CategoryAppend& c : appends_) {
            if (!c.journal.isEmpty())
                dropJournal(c.journal);
        }
        meter_.report(1, true);
        // outcome_ is a member, so a plain return would copy it; the move hands over its vectors
        // instead.
        return std::move(outcome_);
    }

private:
    // Runs one step of a category still due; a failure gives the category up.
    template <class Step> void tryCategory(int k, Step&& step) {
        // A category no longer due, or given up in an earlier step, is passed over here, so the
        // callers can loop over all categories without checking.
        CategoryAppend& c = appends_[k];
        if (!c.due || c.failed)
            return;
        try {
            step(c);
        } catch (const WorkCancelled&) {
            // A cancel concerns the whole save, so it leaves run() instead of being recorded as
            // this category's failure.
            throw;
        } catch (const FileError& e) {
            giveUp(c, fileNames_[k]);
            FileFailure failure = e.failure();
            // A step that reads the open file knows no name for it.
            if (failure.path.isEmpty())
                failure.path = fullPath(fileNames_[k]);
            // A text the encoding cannot hold is flagged apart from other failures, so the summary
            // can tell a refusal from a failed write. The failure is still added to the list like
            // the rest.
            const bool refused = failure.kind == FileFailure::Kind::Unencodable;
            if (refused)
                outcome_.summary.unencodable[k] = true;
            qCWarning(filesLog).noquote()
                << "save" << fullPath(fileNames_[k]) << (refused ? "refused -" : "failed -")
                << technicalText(failure);
            outcome_.failures.push_back(std::move(failure));
        } catch (const std::runtime_error& e) {
            // No step throws another failure of its own; should one, the
            // category fails as for a system call, and the log keeps what.
            giveUp(c, fileNames_[k]);
            FileFailure failure;
            failure.kind = FileFailure::Kind::SaveFailed;
            failure.path = fullPath(fileNames_[k]);
            qCWarning(filesLog).noquote() << "save" << failure.path << "failed -" << e.what();
            outcome_.failures.push_back(std::move(failure));
        }
    }

    // Decides whether the category stays due. A missing file stays due even with nothing pending,
    // and writeAll then creates it; an existing file with nothing to write is opened only if a
    // journal is waiting. Missing with line changes is a failure, because those changes refer to
    // lines of a file that is not there.
    void openAndSettle(int k, CategoryAppend& c) {
        const QString& path = fileNames_[k];
        const bool changes = !plan_.categories[k].changes.empty();
        // A category whose pending records were all removed still has them
        // to mark saved, but nothing to write.
        const std::size_t pending = plan_.categories[k].lineEnds.size() + (changes ? 1 : 0);
        // A link in the place of a file with nothing to write is left to
        // the load to name; one with lines to take fails below.
        struct stat entry {};
        // lstat looks at the link itself, where stat would follow it and report the target. The
        // call is made only when nothing is pending.
        if (pending == 0 && ::lstat(QFile::encodeName(path).constData(), &entry) == 0 &&
            S_ISLNK(entry.st_mode)) {
            c.due = false;
            return;
        }
        c.file = openForAppend(path, false);
        if (!c.file.isOpen()) {
            if (changes)
                failCategory(FileFailure::Kind::SaveMissingWithChanges, path);
            return;
        }
        // With no lines to take and no journal to settle, the file is let go before the lock, so
        // this save does not wait for another one over a file it will not change.
        if (pending == 0 && !journalExists(path)) {
            c.due = false;
            c.file.reset();
            return;
        }
        lockCategoryFile(c, path, meter_);
        // Checked before settling, so a file already held for an earlier category is not also
        // settled under this one's name.
        refuseASecondName(k, c);
        if (auto settled = settleJournal(c.file.get(), path, k))
            outcome_.summary.settled.push_back(std::move(*settled));
        // The file was locked only to settle its journal; it is closed now rather than held
        // through the rest of the save.
        if (pending == 0) {
            c.due = false;
            c.file.reset();
        }
    }

    // Two categories' names for one file would write it twice.
    void refuseASecondName(int k, const CategoryAppend& c) const {
        // Compares with earlier categories only, which covers each pair once as k grows. Device
        // and inode must both match, since inode numbers repeat across file systems. Categories
        // whose file is not open are skipped.
        for (int other = 0; other < k; ++other) {
            if (appends_[other].file.isOpen() &&
                appends_[other].identity.st_dev == c.identity.st_dev &&
                appends_[other].identity.st_ino == c.identity.st_ino)
                failCategory(FileFailure::Kind::SaveSameFileAs, fileNames_[k], 0,
                             fullPath(fileNames_[other]));
        }
    }

    // The missing files created, then each batch written under its journal.
    void writeAll() {
        // Progress is weighted by batch bytes, summed before the first write. With 1200 bytes in
        // all, finishing a first batch of 300 reports 0.1 + 0.9 * 0.25 = 0.325. When no category
        // has a batch, the total is 0 and the division is skipped.
        double total = 0;
        for (const CategoryAppend& c : appends_)
            total += double(c.write.batch.size());
        double done = 0;
        for (int k = 0; k < CategoryCount; ++k) {
            QElapsedTimer clock;
            clock.start();
            tryCategory(k, [&](CategoryAppend& c) {
                // Still closed at this point means the file was missing when openAndSettle tried
                // it. It is created and locked here, so that it too is written under a lock.
                if (!c.file.isOpen()) {
                    c.file = openForAppend(fileNames_[k], true);
                    c.created = true;
                    lockCategoryFile(c, fileNames_[k], meter_);
                }
                writeDurably(c, fileNames_[k], k, options_);
            });
            // Covers creating, waiting for the lock and writing, and is taken whether or not the
            // category failed.
            milliseconds_[k] = clock.elapsed();
            done += double(appends_[k].write.batch.size());
            meter_.report(0.1 + 0.9 * (total > 0 ? done / total : 1));
        }
    }

    // The written category in the summary, where its lines lie now, and
    // its line in the log.
    void count(int k) {
        const CategoryAppend& c = appends_[k];
        const SavePlan::Category& planned = plan_.categories[k];
        SaveSummary& summary = outcome_.summary;
        // The planned count of pending records, which applySave passes to markSaved; records added
        // to the store after the plan are not in it.
        summary.written[k] = c.count;
        summary.created[k] = c.created;
        summary.rewritten[k] = planned.changes.size();
        SaveOutcome::Placed& placed = outcome_.placed[k];
        placed.rewritten = c.write.rewrite;
        placed.sources = c.write.movedSources;
        placed.changes = planned.changes.size();
        placed.appended = appendedSources(c.write, planned);
        placed.tally = c.write.tally;
        qCInfo(filesLog).noquote()
            << QStringLiteral("save %1 - %2 records appended, %3 rewritten, %4 bytes written, "
                              "%5 ms%6")
                   .arg(fullPath(fileNames_[k]))
                   .arg(c.count)
                   .arg(summary.rewritten[k])
                   .arg(c.write.rewrite ? c.write.content.size() : c.write.batch.size())
                   .arg(milliseconds_[k])
                   .arg(c.created ? QStringLiteral(", file created") : QString());
    }

    const SavePlan& plan_;
    const CategoryFileNames& fileNames_;
    const SaveOptions& options_;
    ProgressMeter meter_;
    SaveOutcome outcome_;
    std::array<CategoryAppend, CategoryCount> appends_;
    std::array<qint64, CategoryCount> milliseconds_{};
};

} // namespace

// Failures do not end the loop: each becomes an entry with its `failure` set, and the next
// category is tried. Only a cancel leaves early, so callers must look through the returned entries
// for failures.
std::vector<SettledJournal> settleLeftoverJournals(const CategoryFileNames& fileNames,
                                                   const WorkControl& control,
                                                   std::vector<SettledJournal>* settledSoFar) {
    std::vector<SettledJournal> settled;
    const auto cancelled = [&control] { return control.stop.stop_requested(); };
    for (int k = 0; k < CategoryCount; ++k) {
        const QString& path = fileNames[k];
        // Without a journal the file is neither opened nor locked, so a start with nothing left
        // over does not wait for other programs.
        if (!journalExists(path))
            continue;
        try {
            FileHandle file = openForAppend(path, false);
            if (!file.isOpen())
                continue;
            lockWholeFile(file.get(), LockKind::Exclusive, path, control, cancelled);
            if (auto s = settleJournal(file.get(), path, k))
                settled.push_back(std::move(*s));
        } catch (const WorkCancelled&) {
            // Filled only on a cancel, when the return value is lost to the exception. On a normal
            // return the caller's vector is left as it was.
            if (settledSoFar)
                *settledSoFar = std::move(settled);
            throw;
        } catch (const FileError& e) {
            SettledJournal failed;
            failed.category = k;
            failed.fileName = fullPath(path);
            failed.failure = e.failure();
            qCWarning(filesLog).noquote() << "settle" << failed.fileName << "failed -" << e.what();
            settled.push_back(std::move(failed));
        } catch (const std::runtime_error& e) {
            // Nothing below throws another failure of its own; should one,
            // it is named as a settle that failed, and the log keeps what.
            SettledJournal failed;
            failed.category = k;
            failed.fileName = fullPath(path);
            FileFailure failure;
            failure.kind = FileFailure::Kind::SettleFailed;
            failure.path = failed.fileName;
            failed.failure = std::move(failure);
            qCWarning(filesLog).noquote() << "settle" << failed.fileName << "failed -" << e.what();
            settled.push_back(std::move(failed));
        }
    }
    return settled;
}

// Copies out of the store what the writing thread will need: formatted lines for the pending
// records and a list of changes to lines already in the file. It only reads the store, so it has
// to run on the thread that owns it.
template <class Leaf> void planCategory(const Objects& store, SavePlan::Category& c) {
    constexpr int k = CategoryTraits<Leaf>::index;
    const RecordQueue<Leaf>& queue = store.queue<Leaf>();
    const bool narrowUtf8 = textbridge::narrowIsUtf8();
    // Counts removed records too, though they get no line. With three pending and one removed,
    // `count` is 3 while `lineEnds` and `appended` hold 2 entries.
    c.count = queue.pending().size();
    c.tally = store.encodingTally(k);
    // 96 bytes a record is only a first guess at the room needed; the buffer grows when lines are
    // longer.
    c.lines.reserve(qsizetype(c.count) * 96);
    c.lineEnds.reserve(c.count);
    for (std::size_t position : queue.pending()) {
        if (store.isRemoved(k, position))
            continue;
        appendFormattedLine(c.lines, queue[position], narrowUtf8);
        // End offsets within `lines`, not lengths: two lines of 40 and 60 bytes give 40 and 100.
        // The entry at the same index in `appended` is the record's position.
        c.lineEnds.push_back(c.lines.size());
        c.appended.push_back(position);
    }
    const LineSources& sources = store.sources(k);
    for (std::size_t position : store.changedPositions(k)) {
        const LineSource* source = sources.find(position);
        // A record without a source has no line in the file to change. A record in conflict waits
        // for the operator's decision, so its line is left alone.
        if (!source || store.conflictAt(k, position))
            continue;
        SavePlan::LineChange change;
        change.position = position;
        change.source = source->firstPosition;
        // The line's place within its source: position 103 in a source that starts at 100 has
        // index 3.
        change.index = position - source->firstPosition;
        const std::vector<std::size_t> copies = sources.copiesOf(position);
        // The lowest position among the copies stands for all of them, so each copy gets the same
        // value whichever one was changed. copiesOf has to return at least one position, as the
        // result is dereferenced.
        change.copyOf = *std::min_element(copies.begin(), copies.end());
        const bool gone = source->isGone(change.index);
        // Four cases: removed and already gone from the file needs nothing, removed but present is
        // a Drop, kept but gone is an Insert, and kept and present is a Replace.
        if (store.isRemoved(k, position)) {
            if (gone)
                continue;
            change.kind = SavePlan::LineChange::Kind::Drop;
        } else {
            change.kind =
                gone ? SavePlan::LineChange::Kind::Insert : SavePlan::LineChange::Kind::Replace;
            change.line = formatLine(queue[position]);
            change.line.chop(2); // the line end: a replaced line keeps its own
        }
        c.changes.push_back(std::move(change));
    }
    // Only a save with line changes needs the file's sources. `sources` and `copyRoots` are filled
    // together, so the same index in both belongs to one source.
    if (!c.changes.empty()) {
        for (const auto& [first, source] : sources.all()) {
            c.sources.push_back(source);
            const std::vector<std::size_t> copies = sources.copiesOf(first);
            c.copyRoots.push_back(*std::min_element(copies.begin(), copies.end()));
        }
    }
}

// The returned plan is a snapshot: edits made to the store afterwards are not seen by writeSave.
SavePlan planSave(const Objects& store) {
    SavePlan plan;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        planCategory<Leaf>(store, plan.categories[CategoryTraits<Leaf>::index]);
    });
    return plan;
}

SaveOutcome writeSave(const SavePlan& plan, const CategoryFileNames& fileNames,
                      const WorkControl& control, const SaveOptions& options) {
    return SaveRun(plan, fileNames, control, options).run();
}

// Must run on the store's thread, with the outcome of a plan made from this same store. Categories
// that succeeded are marked even when others failed, so trying again does not append their records
// twice.
SaveSummary applySave(Objects& store, const SaveOutcome& outcome) {
    bool wrote = false;
    for (int k = 0; k < CategoryCount; ++k) {
        const SaveOutcome::Placed& placed = outcome.placed[k];
        LineSources& sources = store.sources(k);
        if (placed.rewritten) {
            // A rewrite moves lines within the file, so each source the store still has is
            // replaced by its version with the new places. Sources it no longer has are ignored.
            for (const LineSource& moved : placed.sources) {
                if (LineSource* source = sources.find(moved.firstPosition))
                    *source = moved;
            }
            // Every changed line is in the file as its record now stands;
            // the window lets nobody edit while a save runs.
            // A record whose line changed elsewhere stays as it was: the
            // operator has not decided yet.
            for (const std::size_t p : std::set<std::size_t>(store.changedPositions(k))) {
                if (store.conflictAt(k, p))
                    continue;
                store.setChanged(k, p, false);
                store.clearOriginalLine(k, p);
            }
            wrote = true;
        }
        for (const LineSource& line : placed.appended)
            sources.add(line);
        if (placed.tally.known)
            store.setEncodingTally(k, placed.tally);
        if (outcome.summary.written[k] > 0) {
            store.markSaved(k, outcome.summary.written[k]);
            wrote = true;
        }
    }
    // Listeners are told only after all categories are marked, so none sees a half-applied save. A
    // save that merely created empty files counts as no write here.
    if (wrote) {
        store.countSave();
        store.announceChanges();
        for (int k = 0; k < CategoryCount; ++k) {
            if (outcome.placed[k].rewritten || outcome.summary.written[k] > 0)
                emit store.events().recordsWritten(k);
        }
    }
    // Thrown last, after the store and its listeners are up to date with what did get written.
    if (!outcome.failures.empty())
        throw SaveError(outcome.failures, outcome.summary);
    return outcome.summary;
}

// Writes nothing itself: it sets the tally and marks lines as changed, and the next planSave turns
// those marks into Replace entries.
void convertToUtf8(Objects& store, int category) {
    // What the file holds counts as UTF-8: the rewrite and the appends
    // then take UTF-8.
    EncodingTally tally;
    tally.known = true;
    tally.utf8 = true;
    store.setEncodingTally(category, tally);
    for (const auto& [first, source] : store.sources(category).all()) {
        for (std::size_t index = 0; index < source.count; ++index) {
            const std::size_t p = first + index;
            // Lines already gone, removed records and doubtful lines are left unmarked. Marking a
            // gone line would make planCategory insert it again.
            if (!source.isGone(index) && !store.isRemoved(category, p) && !source.doubtfulAt(index))
                store.setChanged(category, p, true);
        }
    }
    store.announceChanges();
}

// Runs all three steps on the calling thread, which therefore has to be the store's. If writeSave
// throws, applySave is not reached and the store stays unchanged.
SaveSummary savePending(Objects& store, const CategoryFileNames& fileNames,
                        const WorkControl& control, const SaveOptions& options) {
    return applySave(store, writeSave(planSave(store), fileNames, control, options));
}
