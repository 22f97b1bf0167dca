#pragma once

#include <QString>
#include <sys/types.h>

// A system error as the operator can read it: a Russian explanation first,
// then the system's own words in parentheses, so that a support person can
// still look them up.
QString describeSystemError(int error);

// What a path that is not a regular file is, as a message says it: "это
// папка, а не файл" and the like.
QString describeFileKind(mode_t mode);

// The path as a message names it: absolute, so that the operator can find
// the file even when the program runs in a hidden folder.
QString fullPath(const QString& path);
