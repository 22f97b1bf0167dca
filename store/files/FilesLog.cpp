/*
 * Holds the one definition of the logging category its header declares.
 */
#include "FilesLog.h"

Q_LOGGING_CATEGORY(filesLog, "records.files", QtWarningMsg)
