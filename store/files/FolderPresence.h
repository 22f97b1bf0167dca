#pragma once

#include "FileFailure.h"
#include "LockedFile.h"

#include <QDateTime>
#include <QString>
#include <optional>

// Which window of the program has a folder of category files open, as
// office programs tell with their lock files: the first window to open the
// folder holds an exclusive lock on ".appliance-records.open" there for as
// long as it runs, with its user, computer and start time in the file. A
// window that comes second finds the lock taken and reads who holds it. The
// kernel lets go of the lock when the holder ends, also by a crash, so a
// window that is gone is never reported.

struct OtherWindow {
    QString user;
    QString host;
    QDateTime since;
    qint64 pid = 0;
};

class FolderPresence {
public:
    // Announces this window in `folder`. A folder that takes no new file
    // simply goes unannounced.
    explicit FolderPresence(const QString& folder);

    // The window that already had the folder open, if any.
    const std::optional<OtherWindow>& other() const { return other_; }
    // Why the open-folder file was not used (a link, a FIFO, a folder in
    // its place: FileFailure::Kind::PresenceNotRegularFile); none when it
    // was, or when the folder merely takes no new file.
    const std::optional<FileFailure>& refusal() const { return refusal_; }

    static QString fileName();

private:
    FileHandle file_;
    std::optional<OtherWindow> other_;
    std::optional<FileFailure> refusal_;
};

// Who the open-folder file of `folder` says has it open, while a window
// holds it; nothing when none does or the file is not a regular file. What
// it says is whatever its last writer wrote: a hint, not a proof.
std::optional<OtherWindow> windowHoldingFolder(const QString& folder);
