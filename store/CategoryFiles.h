#pragma once

#include <QByteArray>
#include <QString>
#include <array>

#include "Categories.h"

// The six category files' names, by category index, relative to the working
// directory: "Delivery.txt" to "Repair.txt".
using CategoryFileNames = std::array<QString, CategoryCount>;
CategoryFileNames defaultCategoryFileNames();

// Reads the whole regular file at `path`. A missing file, a path that is not
// a regular file (a directory, a FIFO, a device, or a link to one) and a read
// error throw std::runtime_error with a Russian message naming the file. A
// FIFO is never waited on.
QByteArray readCategoryFile(const QString& path);

// Throws like readCategoryFile when `path` exists but is not a regular file
// (after following links); a missing path is fine.
void refuseNonRegularFile(const QString& path);
