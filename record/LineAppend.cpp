/*
 * Forwards record lines to a writer function that must be installed first; until then an append
 * throws.
 */
#include "LineAppend.h"

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<RecordLineWriter> installedWriter{nullptr};

} // namespace

void setRecordLineWriter(RecordLineWriter writer) { installedWriter.store(writer); }

void appendLineToFile(int category, const QString& path, const QByteArray& line) {
    // Loaded once, so the pointer tested is the one called even if another thread replaces it.
    const RecordLineWriter writer = installedWriter.load();
    if (!writer)
        throw std::logic_error("a record was saved before the program installed the files' "
                               "locked append (installLockedRecordSave)");
    writer(category, path, line);
}
