#pragma once

#include "CategorySave.h"
#include "FileFailure.h"
#include "LockedFile.h"
#include "SavePlanner.h"
#include "WorkControl.h"

#include <QString>
#include <sys/stat.h>

// The steps of a save that touch one category's file: open it, lock it,
// read what the planner (SavePlanner.h) needs, and write what it returned
// under a journal, flushed to the disk. CategorySave.cpp runs them for the
// six files of a save.

// Throws FileError: the file at `path` could not be saved (`kind`), with
// the error number where a system call failed and the second file the
// failure names, if any. Its records stay pending.
[[noreturn]] void failCategory(FileFailure::Kind kind, const QString& path, int error = 0,
                               const QString& other = {});

// One category's file through a save.
struct CategoryAppend {
    bool due = false;      // has pending records, or its file is missing
    std::size_t count = 0; // pending records the batch holds
    bool created = false;
    FileHandle file;
    struct stat identity {};
    QByteArray oldContent; // a rewrite: what the file held when it was planned
    FileWrite write;
    QString journal; // where the batch's journal went, once written
    bool failed = false;
};

// Opens the category file for appending (O_APPEND, so that a line another
// program appends meanwhile lands after ours rather than under it), or
// creates it when `create` is set; never through a link nor waiting on a
// FIFO. An empty handle: the file is missing. Throws FileError.
FileHandle openForAppend(const QString& path, bool create);

// Takes the file's exclusive lock, waiting as `meter` allows; reopens when
// the name came to stand for another file before the lock was granted
// (replaced by a program that writes a new copy and renames it), so that
// the batch goes where the name points.
void lockCategoryFile(CategoryAppend& c, const QString& path, ProgressMeter& meter);

// What the planner needs of an open file: its end for an append (reading
// only what `known` has not counted), or all of it for a rewrite.
FileEnd fileEndOf(int fd, const QString& path, const EncodingTally& known);
QByteArray readWholeFile(int fd, const QString& path);

// The plan of the category's file; the planner's refusals are thrown as
// FileError (FileFailure::Kind::Unencodable, ChangedSinceLoad).
void planCategoryWrite(CategoryAppend& c, const SavePlan::Category& planned, int category,
                       const QString& path);

// Writes the planned batch (appended) or content (over the old, in place)
// under its journal, and flushes it; a failure leaves the file as it was.
void writeDurably(CategoryAppend& c, const QString& path, int category, const SaveOptions& options);

// A category that failed keeps its records pending; a file this save
// created for it goes again, so that a failure leaves the folder as it was.
void giveUp(CategoryAppend& c, const QString& path);
