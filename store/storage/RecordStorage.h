#pragma once

#include "CategoryFiles.h"
#include "CategoryLoad.h"
#include "CategoryRefresh.h"
#include "CategorySave.h"
#include "Objects.h"
#include "SaveJournal.h"
#include "WorkControl.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// Where the window's records live, and the one way the window reaches them:
// the category files of a folder (FileStorage), or a database. The window
// loads, refreshes, saves and settles only through this interface, so that
// another kind of storage changes nothing above it.
//
// Every long command is a task in three steps, as the window's jobs run:
// begin… on the thread that owns the store copies out what the work needs;
// run() on a worker thread reads or writes the storage and never touches
// the store; finish() on the store's thread again applies what run() found.
// run() throws WorkCancelled when cancelled through its control, having
// changed nothing that finish() would not undo.

// Where the records live: a folder, or a database by its name, server and
// role. The window words it («База: shop на server1 (пользователь kassa2)»).
struct StoragePlace {
    bool database = false;
    QString folder;             // files: the folder, absolute
    QString name, server, user; // a database; no server: on this computer
    QString remembered;         // what the settings may keep: never a password
};

// Who else may have changed the records of this storage, for the conflict
// question: another window of this program (its user and computer, when
// known), another program, or another workstation on the database (each
// record's LineConflict then says who and when).
struct ConflictSource {
    enum class Kind { OtherProgram, OtherWindow, OtherWorkstation };
    Kind kind = Kind::OtherProgram;
    QString user, host;
};

// What a load found: the summary of each source (a file, a table) and, for a
// load of sources read before, what changed in them.
struct LoadReport {
    LoadSummary summary;
    RefreshSummary refresh;
};

class LoadTask {
public:
    virtual ~LoadTask() = default;
    virtual void run(const WorkControl& control) = 0;
    virtual LoadReport finish(Objects& store) = 0;
};

// A save: run() writes what begin copied out of the store; finish() marks
// the written records saved and returns what was written, or throws
// SaveError naming what was not (the rest stays pending).
class SaveTask {
public:
    virtual ~SaveTask() = default;
    virtual void run(const WorkControl& control) = 0;
    virtual SaveSummary finish(Objects& store) = 0;
};

// What saves cut short left behind, settled (SaveJournal.h). run() may end
// with WorkCancelled; settled() then names what was settled so far.
class SettleTask {
public:
    virtual ~SettleTask() = default;
    virtual void run(const WorkControl& control) = 0;
    virtual const std::vector<SettledJournal>& settled() const = 0;
};

class RecordStorage {
public:
    virtual ~RecordStorage() = default;

    virtual StoragePlace place() const = 0;
    // The names of the category sources that do not exist yet (files not
    // created, tables missing); a load of none at all asks first.
    virtual QStringList missingSources() const = 0;
    // Creates them, empty; throws std::runtime_error.
    virtual void createSources() = 0;

    virtual std::unique_ptr<LoadTask> beginLoad(const Objects& store) = 0;
    // Before a save, on the store's thread: brings the store to the storage's
    // state where the save will write, so that every record changed both
    // here and there is a conflict of the store (Objects::conflicts) for
    // the operator to decide. Throws std::runtime_error.
    virtual void refreshBeforeSave(Objects& store) = 0;
    virtual ConflictSource conflictSource() const = 0;
    // `options` carries the recovery file's hooks (SaveOptions). The save
    // takes the operator's answers to the store's conflicts as they stand
    // (ConflictChoice): a database plans each answered record from the
    // server's version, kept since the conflict was found, so that what
    // the operator chose is written, or left as the server has it.
    virtual std::unique_ptr<SaveTask> beginSave(const Objects& store,
                                                const SaveOptions& options) = 0;
    virtual std::unique_ptr<SettleTask> beginSettle() = 0;
};
