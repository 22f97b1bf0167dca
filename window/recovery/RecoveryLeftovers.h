#pragma once

#include "CategoryFiles.h"
#include "RecoveryFormat.h"
#include "RecoveryInstance.h"

#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

// The recovery files of windows that are gone, as the next start in the
// same working folder finds them: each is claimed before its records are
// offered again, so that two starts never restore the same file, or set
// aside when the operator declines them.
namespace recovery {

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

// Drops from `contents` the entries of each batch that its category file
// (in `fileNames`) holds at the batch's place, byte for byte: a save cut
// short that whichever account has settled since. Returns how many went.
std::size_t dropBatchesInFiles(Contents& contents, const CategoryFileNames& fileNames);

} // namespace recovery
