#pragma once

#include <QString>
#include <optional>

// Whose a recovery file is: each window's file is named
// "<pid>-<start time>-<boot>.pending" after the process that keeps it, so
// that a later start can tell the files of windows that are gone from
// those of windows that still run.
namespace recovery {

// The ends of the files' names: a window's own file, one that a start
// claimed to restore, one whose records the operator declined.
inline const QString pendingSuffix = QStringLiteral(".pending");
inline const QString claimedMark = QStringLiteral(".claimed-");
inline const QString declinedMark = QStringLiteral(".declined-");

// A running copy of the program, as its recovery file names it. The pid
// alone could be reused by a later process; its start time (in clock ticks
// since the boot) and the boot's id tell two apart.
struct Instance {
    qint64 pid = 0;
    quint64 startTicks = 0;
    QString boot; // the first 8 hex digits of the kernel's boot id

    static Instance current();
    // The part of its files' names that says whose they are.
    QString stem() const;
    // The instance that the file named `fileName` belongs to, if it is a
    // recovery file (also one claimed for restoring) at all.
    static std::optional<Instance> owning(const QString& fileName);
    // Whether this very process still runs.
    bool running() const;
    bool operator==(const Instance&) const = default;
};

} // namespace recovery
