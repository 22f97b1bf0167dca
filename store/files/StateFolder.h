#pragma once

#include <QString>

// The program's folder for state that belongs to the user rather than to a
// folder of category files: $XDG_STATE_HOME (by default ~/.local/state)
// under the program's id. Not created here.
QString programStateFolder();

// Makes `folder` (the state folder itself or a folder right inside it) and
// the state folder, each 0700 and the user's own, so that what the program
// keeps there (journals, recovery files) is nobody else's to read or to
// swap. A folder there already is narrowed to 0700; one that is a link, no
// folder, or another user's is refused. 0, or the error number (ENOTDIR,
// EPERM, or what mkdir says).
int makePrivateStateFolder(const QString& folder);

// Whether `path` can be a recovery file of this user: a "<pid>-<start>-
// <boot>.pending" file in a folder of 16 hex digits right inside the state
// folder, written without "." or ".." steps, with each folder on the way
// the user's own and no link, and the file, where it exists, a regular file
// of the user's. Anything else (a path a journal's note names, in
// particular) is never read or written as one.
bool isOwnRecoveryFile(const QString& path);
