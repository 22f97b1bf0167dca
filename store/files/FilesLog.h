#pragma once

#include <QLoggingCategory>

// The category files' log: loads, saves, settled journals, and their
// failures. Warnings are on; the rest with QT_LOGGING_RULES=records.*.info=true.
Q_DECLARE_LOGGING_CATEGORY(filesLog)
