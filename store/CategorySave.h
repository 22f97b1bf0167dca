#pragma once

#include "CategoryFiles.h"
#include "CategoryLine.h"
#include "Objects.h"
#include "WorkControl.h"

#include <QString>
#include <array>
#include <cstddef>
#include <stdexcept>

// The save command without its window: append to each category's file the
// records added since the last successful save, in the order they were added.

struct SaveSummary {
    std::array<std::size_t, CategoryCount> written{};
    std::array<bool, CategoryCount> created{}; // the file did not exist before

    std::size_t total() const;
    QString describe() const; // Russian, for the operator
};

// Some categories could not be written. Those in `summary` were, and their
// records are no longer pending; the rest stay pending.
class SaveError : public std::runtime_error {
public:
    SaveError(const std::string& message, SaveSummary summary)
        : std::runtime_error(message), summary(summary) {}
    SaveSummary summary;
};

// The bytes a save appends for the pending records of one category.
template <class Leaf> QByteArray pendingLines(const RecordQueue<Leaf>& queue) {
    const bool narrowUtf8 = textbridge::narrowIsUtf8();
    QByteArray lines;
    lines.reserve(qsizetype(queue.pending().size()) * 96);
    for (std::size_t position : queue.pending())
        appendFormattedLine(lines, queue[position], narrowUtf8);
    return lines;
}

// Replaces each file that gains lines (or is missing) at once: its old bytes,
// a line end if its last line had none, then the new lines, written to a
// temporary file that is renamed over the old one. A failure or a crash thus
// leaves either the old file or the old file with every new line. A path
// that exists but is not a regular file is refused and never replaced.
// Throws SaveError when any category failed, after trying all six.
// Every replacement is written in full before the first one is put in
// place, so a save cancelled through `control` (which throws
// WorkCancelled) leaves every file as it was and every record pending.
SaveSummary savePending(Objects& store, const CategoryFileNames& fileNames,
                        const WorkControl& control = {});
