#pragma once

#include "Categories.h"
#include "CategoryFiles.h"
#include "Objects.h"
#include "SaveJournal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

// The records a window added but has not saved yet, kept on the disk as
// well, so that a crash, a kill or a lost display cannot take them: every
// record the add command accepts is appended to the window's own recovery
// file at once, and a save drops what it wrote. The next start in the same
// working folder finds the files of windows that are gone and offers their
// records again.
//
// The files live in the user's state folder ($XDG_STATE_HOME, by default
// ~/.local/state) under the program's id, one subfolder per working folder
// (named by a hash of its canonical path, with "folder.txt" naming it in
// clear), one file per window: "<pid>-<start time>-<boot>.pending". Each
// line is one record: its category index, a CRC-32 and its category file
// line (UTF-8, without the line end), so that a line torn by a crash in
// the middle of a write is seen and skipped.
namespace recovery {

// A running copy of the program, as its recovery file names it. The pid
// alone could be reused by a later process; its start time (in clock ticks
// since the boot) and the boot's id tell two apart.
struct Instance {
    qint64 pid = 0;
    quint64 startTicks = 0;
    QString boot; // the first 8 hex digits of the kernel's boot id

    static Instance current();
    // The part of its files' names that says whose they are.
    QString stem() const;
    // The instance that the file named `fileName` belongs to, if it is a
    // recovery file (also one claimed for restoring) at all.
    static std::optional<Instance> owning(const QString& fileName);
    // Whether this very process still runs.
    bool running() const;
    bool operator==(const Instance&) const = default;
};

// The subfolder of the program's state folder (programStateFolder,
// StateFolder.h) for the working folder `folder` (made canonical when it
// exists).
QString folderDirectory(const QString& folder);

// One record of a recovery file.
struct Entry {
    int category = 0;
    QByteArray line; // the category file line, UTF-8, without CR LF
    bool operator==(const Entry&) const = default;
};

// A batch a save was about to append for a category: the first `records`
// entries of that category before it in the file, whose lines were to lie
// at `offset` of the category file, `size` bytes with SHA-1 `sha1`.
struct Batch {
    int category = 0;
    qint64 offset = 0;
    qint64 size = 0;
    QByteArray sha1; // hex
    std::size_t records = 0;
    std::size_t entriesBefore = 0; // entries of the category before it in the file
    bool operator==(const Batch&) const = default;
};
Batch batchOf(int category, qint64 offset, const QByteArray& bytes, std::size_t records);

struct Contents {
    std::vector<Entry> entries;
    std::size_t damagedLines = 0; // torn or garbled lines, skipped
    std::vector<Batch> batches;
};

QByteArray encode(const Batch& batch);
// Drops from `contents` the entries of each batch that its category file
// (in `fileNames`) holds at the batch's place, byte for byte: a save cut
// short that whichever account has settled since. Returns how many went.
std::size_t dropBatchesInFiles(Contents& contents, const CategoryFileNames& fileNames);

QByteArray encode(const Entry& entry);
Contents decode(const QByteArray& bytes);
// A file that is missing reads as empty.
Contents readFile(const QString& path);

// The store's record, at position `position` of its category's queue, as an entry.
Entry entryOf(const Objects& store, int category, std::size_t position);
// The entries of each pending record of the store, category by category.
std::vector<Entry> pendingEntries(const Objects& store);
// Appends each entry's record to the store as pending, in order.
void pushPending(Objects& store, const std::vector<Entry>& entries);

// Writes `bytes` to a new file beside `path`, syncs it, renames it over
// `path` and syncs the folder. Throws std::runtime_error (Russian).
void replaceFile(const QString& path, const QByteArray& bytes);

// Drops the first counts[k] entries of each category k from the file at
// `path`, replacing it in one step; the rest keep their order and damaged
// lines go. A file that is gone (restored or set aside by another start
// meanwhile) is left gone. Returns whether the file was there.
bool dropEntries(const QString& path, const std::array<std::size_t, CategoryCount>& counts);

// What settling saves cut short kept in their category files is no longer
// to be restored: drops each kept batch from the recovery file its journal
// names, except `ownFile` (whose records are still pending in this window).
// Returns the Russian lines of what could not be done.
QStringList forgetSettledBatches(const std::vector<SettledJournal>& settled,
                                 const QString& ownFile = QString());

// The recovery file of one window.
class RecoveryFile {
public:
    explicit RecoveryFile(const QString& folder, Instance self = Instance::current());

    const QString& path() const { return path_; }
    const QString& directory() const { return directory_; }
    const Instance& self() const { return self_; }

    // Appends the entries and waits until they are on the disk; creates the
    // folder and the file when needed. Throws std::runtime_error (Russian).
    void append(const std::vector<Entry>& entries);
    // Makes the file hold exactly `entries`.
    void rewrite(const std::vector<Entry>& entries);
    // A save wrote the first counts[k] pending records of each category.
    void dropSaved(const std::array<std::size_t, CategoryCount>& counts);
    // A save is about to append `batch` (SaveOptions::beforeAppend).
    void markBatch(const Batch& batch);
    // Removes the file (nothing is pending any more, or the operator
    // chose to lose it).
    void remove();
    Contents read() const;

private:
    void prepareDirectory();

    QString folder_;
    QString directory_;
    QString path_;
    Instance self_;
    std::mutex mutex_; // the add on the window's thread, the save's drop on its worker
};

// A recovery file of a window that no longer runs.
struct Leftover {
    QString path;
    Contents contents;
};

// The recovery files in `directory` whose windows no longer run (and that
// are not `self`'s), oldest first. Files set aside are not among them.
std::vector<Leftover> leftovers(const QString& directory, const Instance& self);
// Renames a leftover file so that it is `self`'s to restore and no other
// start takes it too. Returns the new path, or nothing when another start
// took it first.
std::optional<QString> claim(const QString& path, const Instance& self);
// Keeps a file whose records the operator did not restore, under a name
// no start offers again: "<name>.declined-<date and time>". Returns the new path.
QString setAside(const QString& path);

} // namespace recovery
