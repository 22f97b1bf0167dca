#pragma once

#include <QString>

// A system error as the operator can read it: a Russian explanation first,
// then the system's own words in parentheses, so that a support person can
// still look them up.
QString describeSystemError(int error);

// The path as a message names it: absolute, so that the operator can find
// the file even when the program runs in a hidden folder.
QString fullPath(const QString& path);
