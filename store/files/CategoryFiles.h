#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "Categories.h"
#include "LockedFile.h"
#include "MappedFile.h"
#include "SaveJournal.h"
#include "WorkControl.h"

// The six category files' names, by category index, relative to the working
// directory: "Delivery.txt" to "Repair.txt".
using CategoryFileNames = std::array<QString, CategoryCount>;
CategoryFileNames defaultCategoryFileNames();

// What reading one category file found.
struct CategoryFileContent {
    // The file's bytes; with `mapping`, a read-only view of that mapping,
    // valid while it lives.
    QByteArray bytes;
    // A read-only mapping of the file (MappedFile.h) that `bytes` views,
    // holding the file open and its shared lock until the last copy goes,
    // so that no save of the program cuts the file shorter under it. A
    // program that ignores the lock and cuts it meanwhile leaves zeros
    // where the lost bytes were, and the mapping's cut() says so; null when
    // the bytes were read into memory of their own.
    std::shared_ptr<const MappedFile> mapping;
    // The descriptor that `mapping` keeps open, with the shared lock: the
    // lock can be let go (unlockWholeFile) while the mapping stays, for a
    // reader done with the bytes whose mapping goes later. Null without a
    // mapping.
    std::shared_ptr<const FileHandle> file;
    // A journal of a save cut short, settled before reading.
    std::optional<SettledJournal> settled;
};

// Reads the regular file at `path` up to the size it has once its shared
// lock is granted (LockedFile.h), so that a save of another window is never
// read half appended and a file that keeps growing meanwhile is not chased.
// A journal that a save cut short left behind is settled first, under the
// exclusive lock. A missing file, a path that is not a regular file (a
// directory, a FIFO, a device, or a symbolic link, which is never followed)
// and a read error throw FileError (FileFailure.h) naming the file. A FIFO is
// never waited on. Waiting for the lock is cancelled through control.stop
// (WorkCancelled); control.status says why it waits. May run on any thread.
// With `mapped`, the bytes are a mapping of the file instead of a copy,
// where the system can map it: no memory of the file's size is filled, and
// the load parses the pages in place.
CategoryFileContent readCategoryFile(const QString& path, int category,
                                     const WorkControl& control = {}, bool mapped = false);

// A category file opened for a load and held under its shared lock, with
// the size it had once the lock was granted; what settling its journal did.
struct LockedCategoryFile {
    QString path;
    FileHandle file;
    qint64 size = 0;
    std::optional<SettledJournal> settled;
};

// The first half of readCategoryFile: settles, opens and locks. A load
// takes its files' locks so, one file after another in category order (as
// saves and settles do), so that it never holds one lock while it waits for
// a lower one; the reading may then go side by side.
LockedCategoryFile openCategoryFile(const QString& path, int category,
                                    const WorkControl& control = {});
// The second half: reads (or maps) the locked file up to its size.
CategoryFileContent readLockedFile(LockedCategoryFile&& locked, bool mapped = false);

// Lets the system drop the pages of `bytes`, a part of a content's mapping
// that has been parsed, from the process's resident memory; a later read
// maps them again from the page cache. Only pages wholly inside `bytes`
// go, so that the runs on either side keep theirs.
void releaseMappedPages(std::string_view bytes);
