#pragma once

#include "RecoveryFormat.h"

#include <QByteArray>
#include <QString>

// How the recovery files reach the disk: every write is on the disk
// before it returns (the file, and the folder when a name changed), and a
// read takes only a regular file of this user's, never through a link nor
// waiting on a FIFO. Failures throw std::runtime_error, worded in Russian
// with the file and the system's reason.
namespace recovery {

[[noreturn]] void throwFailure(const QString& what, const QString& path, int error);

// Syncs the folder, so that a file created, renamed or removed in it stays so.
void syncDirectory(const QString& directory);

// Appends `bytes` through `fd`, on the disk before it returns, and closes
// `fd` whatever happens.
void appendDurably(int fd, const QByteArray& bytes, const QString& path);

// Writes `bytes` to a new file beside `path`, syncs it, renames it over
// `path` and syncs the folder.
void replaceFile(const QString& path, const QByteArray& bytes);

// A file that is missing reads as empty.
Contents readFile(const QString& path);

} // namespace recovery
