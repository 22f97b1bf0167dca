#pragma once

#include "Categories.h"
#include "RecoveryDisk.h"
#include "RecoveryFormat.h"
#include "RecoveryInstance.h"
#include "SaveJournal.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

// The records a window added but has not saved yet, kept on the disk as
// well, so that a crash, a kill or a lost display cannot take them: every
// record the add command accepts is appended to the window's own recovery
// file at once, and a save drops what it wrote. The next start in the same
// working folder finds the files of windows that are gone and offers their
// records again (RecoveryLeftovers.h).
//
// The files live in the user's state folder ($XDG_STATE_HOME, by default
// ~/.local/state) under the program's id, one subfolder per working folder
// (named by a hash of its canonical path, with "folder.txt" naming it in
// clear), one file per window, named after it (RecoveryInstance.h). Their
// lines are those of RecoveryFormat.h; RecoveryDisk.h reads and writes them.
namespace recovery {

// The subfolder of the program's state folder (programStateFolder,
// StateFolder.h) for the working folder `folder` (made canonical when it
// exists).
QString folderDirectory(const QString& folder);
// The subfolder for the database that `remembered` names (the connection as
// the settings keep it, never with a password): records added on a database
// are offered again only on that database, never to a folder's files.
QString databaseDirectory(const QString& remembered);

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
    // The recovery file of a window on a database (databaseDirectory).
    struct Database {
        QString remembered;
    };
    explicit RecoveryFile(const Database& database, Instance self = Instance::current());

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
    bool keepsKeys_ = false; // the records' keys: a database's file only
    std::mutex mutex_;       // the add on the window's thread, the save's drop on its worker
};

} // namespace recovery
