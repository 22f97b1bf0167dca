/*
 * Defines the window's logging category, which starts at warning level.
 */
#include "WindowLog.h"

Q_LOGGING_CATEGORY(windowLog, "records.window", QtWarningMsg)
