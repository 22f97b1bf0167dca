#pragma once

#include "CategorySave.h"
#include "RecoveryFile.h"

#include <atomic>
#include <memory>
#include <vector>

class Objects;
struct SettledJournal;

// The window's recovery file (RecoveryFile.h): every record the add command
// accepts is on the disk at once, and each save drops what it wrote, so that
// a crash loses no record. A save's worker marks the batch going in and
// drops what is durable through the hooks of saveHooks(), which hold their
// own share of the keeper: whichever of the window and the job ends first,
// the other still has what it uses.
struct StoragePlace;

// The recovery file of a window whose records live at `place`: one per
// folder, one per database.
std::unique_ptr<recovery::RecoveryFile> recoveryFileFor(const StoragePlace& place);

class RecoveryKeeper : public std::enable_shared_from_this<RecoveryKeeper> {
public:
    explicit RecoveryKeeper(Objects& store) : store(store) {}

    // From now on the pending records are kept in `file` too (none: no
    // longer kept anywhere but in the store).
    void use(std::unique_ptr<recovery::RecoveryFile> file);
    const recovery::RecoveryFile* file() const { return file_.get(); }
    // The pending records are all in the file: quitting loses none.
    bool keepsPending() const { return file_ && !stale; }

    // The record just appended to `category` goes to the file; throws, the
    // record staying pending, when it cannot.
    void protectAdded(int category);
    // The pending records changed other than by an add (an undo brought one
    // back, an added one was corrected): the file is written anew.
    void pendingChanged();
    // Makes `entries` pending after those already pending, in the file first.
    void restorePending(const std::vector<recovery::Entry>& entries);
    // What settling another window's cut-short save kept is no longer that
    // window's to restore.
    void forgetSettled(const std::vector<SettledJournal>& settled);
    // The records are no longer wanted (the operator said so): the file goes.
    void discard();

    // The hooks of a save that is about to start.
    SaveOptions saveHooks();
    // Once the save has ended: what it wrote leaves the file, had the hooks
    // not dropped it already.
    void afterSave(const SaveSummary& summary);

private:
    void bringInStep();

    Objects& store;
    std::unique_ptr<recovery::RecoveryFile> file_;
    // The file may no longer match the pending records (a write failed); the
    // next chance rewrites it whole. Set on a save's worker too.
    std::atomic<bool> stale = false;
    std::atomic<bool> droppedBySave = false;
};
