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

// The file kind an open with O_NOFOLLOW found when it failed with `error`:
// S_IFLNK for ELOOP (a link in the last step), S_IFDIR for EISDIR, else 0.
mode_t kindOfFailedOpen(int error);

// The path as a message names it: absolute, so that the operator can find
// the file even when the program runs in a hidden folder.
QString fullPath(const QString& path);
