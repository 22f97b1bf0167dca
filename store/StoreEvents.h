#pragma once

#include <QObject>
#include <cstddef>
#include <vector>

// What changed in a category store, for those who show it: a table model
// follows the appends with rows of its own, the window's caption follows
// the pending count. Objects owns one and emits through it from every
// operation that changes its records, so that no caller has to remember to
// tell the views. Each signal is emitted on the thread that made the
// change, after the change; a receiver on another thread gets it queued
// and must then read only the signal's arguments, never the store.
class StoreEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Records were appended to category `category` at positions `first` to
    // `first + count - 1`.
    void recordsAppended(int category, std::size_t first, std::size_t count);
    // What the next save writes, over all categories (Objects::changeCount),
    // is now `pending`.
    void pendingChanged(std::size_t pending);

    // The record at `position` of category `category` was replaced.
    void recordChanged(int category, std::size_t position);
    // Records were removed or brought back, at these positions (sorted);
    // they keep their positions while removed.
    void recordsRemoved(int category, const std::vector<std::size_t>& positions);
    void recordsRestored(int category, const std::vector<std::size_t>& positions);
    // A save wrote category `category`'s changes: its records' marks of
    // what the next save writes are gone.
    void recordsWritten(int category);
};