#pragma once

#include <QLoggingCategory>

// The window's log: the outcome of each load and save command as the
// operator saw it, the recovery offered at start, and failures the window
// handled on its own. Warnings are on; the rest with
// QT_LOGGING_RULES=records.*.info=true.
Q_DECLARE_LOGGING_CATEGORY(windowLog)
