#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <sys/types.h>

// What failed in the category files, as data: which operation, on which
// file, with which error number and what else the operator needs to act on
// it. The layer that fails fills it; the window words it for the operator
// (window/messages), so that the wording lives in one place and the tests of
// the layers check what failed rather than how it reads.
struct FileFailure {
    enum class Kind {
        // A load's file: `path`.
        Missing,        // nothing in the file's place
        NotRegularFile, // `fileKind` (S_IFDIR, S_IFIFO, S_IFLNK …) in its place
        OpenFailed,     // the open failed with `error`
        InspectFailed,  // fstat of the open file failed with `error`
        ReadFailed,     // a read failed with `error`
        // The file's lock could not be taken (`error`): not a wait for
        // another holder, which the lock waits out.
        LockFailed,
        // A load whose records would not fit in memory: about `needed`
        // bytes, `available` left; `path` is its largest file.
        TooLargeForMemory,
        // Another program cut the file shorter while it was read.
        CutWhileReading,
        // A refresh's second read of a file read before (`error`).
        RefreshReadFailed,
        // A file read before holds, at its second read, other bytes than
        // the load parsed: another program changed it between the two.
        ChangedWhileReading,
        // Neither place of a save's journal took it: `path` is the category
        // file, `otherPath` its journal beside it, `error` why.
        JournalNotWritten,
        // A save cut short could not be put right in its file (`error`).
        SettleFailed,
        // A save's file (`path`), whose records stay pending.
        SaveFailed,         // a system call failed with `error`
        SaveNotRegularFile, // `fileKind` in the file's place
        SaveFolderMissing,  // its folder, `otherPath`, is not there
        // Gone, while lines of loaded records are to be changed in it.
        SaveMissingWithChanges,
        // The same file as `otherPath`, another category's.
        SaveSameFileAs,
        // The append failed (`error`), and the file could not be cut back:
        // part of the new lines may be left at its end.
        SaveLeftPartOfLines,
        // The rewrite failed (`error`), and not even the old content went
        // back: the journal finishes the rewrite at the next load or save.
        SaveLeftToTheJournal,
        // The file's line `line` (0: not known which) is not what the load
        // read: another program changed the file since.
        ChangedSinceLoad,
        // Record `record` of `category` (pending record number `line`, 0
        // for a line changed in the file) holds `character`, which the
        // file's encoding `encoding` cannot hold.
        Unencodable,
        // The folder's open-folder file (`path`) is not a regular file
        // (`fileKind`): other windows cannot learn of this one.
        PresenceNotRegularFile,
    };

    Kind kind = Kind::OpenFailed;
    QString path;                // absolute
    QString otherPath;           // a second file the failure names, absolute
    int error = 0;               // the errno, where a system call failed
    mode_t fileKind = 0;         // NotRegularFile: the S_IFMT bits found
    std::uint64_t needed = 0;    // TooLargeForMemory, bytes
    std::uint64_t available = 0; // TooLargeForMemory, bytes
    int category = -1;           // Unencodable: the category index
    QString record;              // Unencodable: the record's name, as its line holds it
    std::size_t line = 0;        // ChangedSinceLoad, Unencodable (see there)
    char32_t character = 0;      // Unencodable
    QString encoding;            // Unencodable: "Windows-1251" …
    // A record's own save failed so: its category, and its file as the
    // record names it ("Delivery.txt"); -1 for any other failure.
    int recordCategory = -1;
    QString recordFile;
};

// The name of a kind as the log and a test's output print it: "Missing" …
const char* kindName(FileFailure::Kind kind);

// A technical English line for the log and for what(): the kind, the path,
// the system's own words for the error. Never shown to the operator.
QString technicalText(const FileFailure& failure);

// A failure of the category files, thrown by the file layer. It is a
// std::runtime_error, so that every catch of one still takes it; what() is
// the technical text, and failure() what the window words.
class FileError : public std::runtime_error {
public:
    explicit FileError(FileFailure failure);
    const FileFailure& failure() const { return failure_; }

private:
    FileFailure failure_;
};
