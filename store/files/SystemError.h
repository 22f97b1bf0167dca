#pragma once

#include <QString>
#include <sys/types.h>

// The file kind an open with O_NOFOLLOW found when it failed with `error`:
// S_IFLNK for ELOOP (a link in the last step), S_IFDIR for EISDIR, else 0.
mode_t kindOfFailedOpen(int error);

// The path as a message names it: absolute, so that the operator can find
// the file even when the program runs in a hidden folder.
QString fullPath(const QString& path);
