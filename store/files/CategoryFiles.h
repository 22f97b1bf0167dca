#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

#include "Categories.h"
#include "SaveJournal.h"
#include "WorkControl.h"

// The six category files' names, by category index, relative to the working
// directory: "Delivery.txt" to "Repair.txt".
using CategoryFileNames = std::array<QString, CategoryCount>;
CategoryFileNames defaultCategoryFileNames();

// What reading one category file found.
struct CategoryFileContent {
    QByteArray bytes;
    // A journal of a save cut short, settled before reading.
    std::optional<SettledJournal> settled;
};

// Reads the regular file at `path` up to the size it has once its shared
// lock is granted (LockedFile.h), so that a save of another window is never
// read half appended and a file that keeps growing meanwhile is not chased.
// A journal that a save cut short left behind is settled first, under the
// exclusive lock. A missing file, a path that is not a regular file (a
// directory, a FIFO, a device, or a link to one) and a read error throw
// std::runtime_error with a Russian message naming the file. A FIFO is
// never waited on. Waiting for the lock is cancelled through control.stop
// (WorkCancelled); control.status says why it waits. May run on any thread.
CategoryFileContent readCategoryFile(const QString& path, int category,
                                     const WorkControl& control = {});
