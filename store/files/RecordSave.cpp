/*
 * Appends one record's line to a category file by running a save's steps on a plan that holds just
 * that line. One CategoryAppend carries the open file, the planned write and the journal through
 * those steps. It belongs to the outer function, so that cleanup can still reach it after a step
 * throws.
 */
#include "RecordSave.h"

#include "FileFailure.h"
#include "FilesLog.h"
#include "LineAppend.h"
#include "SaveExecutor.h"
#include "SaveJournal.h"
#include "SystemError.h"

#include <QStringList>
#include <stdexcept>

namespace {

// The one line as the save command plans a pending record's.
SavePlan::Category oneLine(const QByteArray& line) {
    SavePlan::Category planned;
    planned.count = 1;
    planned.lines = line;
    // The offset in lines where the line stops: 40 for a line of 40 bytes.
    planned.lineEnds.push_back(line.size());
    planned.appended.push_back(0);
    return planned;
}

void appendLocked(CategoryAppend& c, int category, const QString& path,
                  const SavePlan::Category& planned) {
    c.file = openForAppend(path, false);
    if (!c.file.isOpen()) {
        c.file = openForAppend(path, true);
        c.created = true;
    }
    const WorkControl waitForever;
    ProgressMeter meter(waitForever);
    lockCategoryFile(c, path, meter);
    // Done under the lock and before planning, since settling may change the file that the plan is
    // made for.
    if (const auto settled = settleJournal(c.file.get(), path, category); settled) {
        QStringList notes;
        for (const JournalNote& note : settled->notes)
            notes << technicalText(note);
        qCInfo(filesLog).noquote() << "record save" << settled->fileName << "settled a journal -"
                                   << notes.join(QStringLiteral("; "));
    }
    planCategoryWrite(c, planned, category, path);
    writeDurably(c, path, category, SaveOptions{});
    // Reached only once the write has returned; if it throws, c.journal still names the journal
    // when giveUp runs.
    if (!c.journal.isEmpty())
        dropJournal(c.journal);
    qCInfo(filesLog).noquote() << QStringLiteral("record save %1 - 1 record appended, %2 bytes%3")
                                      .arg(fullPath(path))
                                      .arg(c.write.batch.size())
                                      .arg(c.created ? QStringLiteral(", file created")
                                                     : QString());
}

} // namespace

void appendRecordLine(int category, const QString& path, const QByteArray& line) {
    CategoryAppend c;
    c.due = true;
    c.count = 1;
    try {
        appendLocked(c, category, path, oneLine(line));
    } catch (const std::runtime_error& e) {
        giveUp(c, path);
        qCWarning(filesLog).noquote() << "record save" << fullPath(path) << "failed -" << e.what();
        // Nothing below throws another failure of its own; should one, the
        // save fails as for a system call, and the log keeps what.
        const auto* file = dynamic_cast<const FileError*>(&e);
        // A FileError keeps its own kind and path; any other runtime_error becomes SaveFailed, its
        // text going to the log alone.
        FileFailure failure = file ? file->failure() : FileFailure{};
        if (!file) {
            failure.kind = FileFailure::Kind::SaveFailed;
            failure.path = fullPath(path);
        }
        // The record knows its file by the name its category gives it.
        failure.recordCategory = category;
        failure.recordFile = path;
        throw FileError(std::move(failure));
    }
}

// A plain function pointer with no state behind it, so nothing here has to be kept alive for later
// calls.
void installLockedRecordSave() { setRecordLineWriter(&appendRecordLine); }
