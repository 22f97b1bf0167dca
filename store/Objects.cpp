/*
 * Tracks, beside the typed queues, which records of each category are removed, changed, in
 * conflict or still to be written. Everything is keyed by queue position, and removing a record
 * only sets a flag, so the positions held in the maps and sets stay good. Removing and restoring
 * first widen the request to all copies, then drop positions already in the wanted state, then
 * update flags and counters, and only then notify. A record with a line source is tracked through
 * the changed set, one without through the queue's pending list.
 */
#include "Objects.h"

#include <algorithm>

namespace {
Objects theStore;
}

Objects& processStore() { return theStore; }

// Removed records count too, since they keep their positions.
std::size_t Objects::size(int index) const {
    return withQueue(index, [](const auto& q) { return q.size(); });
}

// A removed record stays in the queue's pending list, so it is subtracted here: 5 pending with 2
// of them removed gives 3.
std::size_t Objects::pendingCount(int index) const {
    return withQueue(index, [](const auto& q) { return q.pending().size(); }) -
           edits_[index].removedPending;
}

std::size_t Objects::changeCount() const {
    std::size_t total = pendingCount();
    // Only positions with a line source enter the changed set, so an added record without one is
    // counted once, by pendingCount.
    for (const CategoryEdits& e : edits_)
        total += e.changed.size();
    return total;
}

void Objects::announceChanges() { emit events().pendingChanged(changeCount()); }

bool Objects::isRemoved(int index, std::size_t position) const {
    const std::vector<bool>& removed = edits_[index].removed;
    // The flags grow only when something is removed, so a position past their end is a record not
    // removed.
    return position < removed.size() && removed[position];
}

bool Objects::isChanged(int index, std::size_t position) const {
    return edits_[index].changed.count(position) > 0;
}

// Marking a position that has no line source does nothing; unmarking works for any position.
void Objects::setChanged(int index, std::size_t position, bool changed) {
    if (changed && edits_[index].sources.find(position))
        edits_[index].changed.insert(position);
    else if (!changed)
        edits_[index].changed.erase(position);
}

const QByteArray* Objects::originalLine(int index, std::size_t position) const {
    const auto& originals = edits_[index].originals;
    const auto it = originals.find(position);
    return it == originals.end() ? nullptr : &it->second;
}

// Overwrites a line already kept, unlike replaceRecord, which keeps the first.
void Objects::setOriginalLine(int index, std::size_t position, QByteArray line) {
    edits_[index].originals[position] = std::move(line);
}

const LineConflict* Objects::conflictAt(int index, std::size_t position) const {
    const auto& conflicts = edits_[index].conflicts;
    const auto it = conflicts.find(position);
    return it == conflicts.end() ? nullptr : &it->second;
}

void Objects::setConflict(int index, std::size_t position, LineConflict conflict) {
    edits_[index].conflicts[position] = std::move(conflict);
}

void Objects::clearConflict(int index, std::size_t position) {
    edits_[index].conflicts.erase(position);
}

std::size_t Objects::conflictCount() const {
    std::size_t total = 0;
    for (const CategoryEdits& e : edits_)
        total += e.conflicts.size();
    return total;
}

bool Objects::isAdded(int index, std::size_t position) const {
    return withQueue(index, [&](const auto& q) { return q.isPending(position); });
}

namespace {
// The positions and all their copies, sorted, once each.
std::vector<std::size_t> withCopies(const LineSources& sources,
                                    const std::vector<std::size_t>& positions) {
    std::vector<std::size_t> all;
    all.reserve(positions.size());
    for (std::size_t p : positions) {
        if (sources.find(p)) {
            for (std::size_t c : sources.copiesOf(p))
                all.push_back(c);
        } else {
            all.push_back(p);
        }
    }
    // unique drops only neighbouring duplicates, hence the sort. If 3 and 7 are copies and both
    // are asked for, the list 3, 7, 7, 3 becomes 3, 7.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}
} // namespace

std::vector<std::size_t> Objects::removeRecords(int index,
                                                const std::vector<std::size_t>& positions) {
    CategoryEdits& e = edits_[index];
    std::vector<std::size_t> touched = withCopies(e.sources, positions);
    const std::size_t n = size(index);
    // Each position left raises the counters by exactly one, so those out of range or already
    // removed must go first.
    std::erase_if(touched, [&](std::size_t p) { return p >= n || isRemoved(index, p); });
    if (touched.empty())
        return touched;
    if (e.removed.size() < n)
        e.removed.resize(n, false);
    e.removedCount += touched.size();
    for (std::size_t p : touched) {
        e.removed[p] = true;
        e.removedPending += isAdded(index, p) ? 1 : 0;
        if (const LineSource* s = e.sources.find(p); s && !s->isGone(p - s->firstPosition))
            e.changed.insert(p);
        else
            e.changed.erase(p); // its line is gone already: nothing left to write
    }
    emit events().recordsRemoved(index, touched);
    announceChanges();
    return touched;
}

std::vector<std::size_t> Objects::restoreRecords(int index,
                                                 const std::vector<std::size_t>& positions) {
    CategoryEdits& e = edits_[index];
    std::vector<std::size_t> touched = withCopies(e.sources, positions);
    std::erase_if(touched, [&](std::size_t p) { return !isRemoved(index, p); });
    if (touched.empty())
        return touched;
    e.removedCount -= touched.size();
    for (std::size_t p : touched) {
        e.removed[p] = false;
        // Must come before repend below: once the record is pending again, isAdded would be true
        // and the unsigned counter would drop for a record it never counted.
        e.removedPending -= isAdded(index, p) ? 1 : 0;
        const LineSource* s = e.sources.find(p);
        if (!s) {
            // An added record that a save left out while it was removed.
            withQueue(index, [p](auto& q) { q.repend(p); });
            // markSaved erased the key along with the pending entry, so a new one is made; a
            // record that was still pending keeps its key.
            e.entryKeys.try_emplace(p, QUuid::createUuid());
        } else if (s->isGone(p - s->firstPosition)) {
            e.changed.insert(p); // the next save puts its line back
        } else {
            e.changed.erase(p);
        }
    }
    emit events().recordsRestored(index, touched);
    announceChanges();
    return touched;
}

std::size_t Objects::pendingCount() const {
    std::size_t total = 0;
    for (int k = 0; k < CategoryCount; ++k)
        total += pendingCount(k);
    return total;
}

QUuid Objects::entryKey(int index, std::size_t position) const {
    const auto& keys = edits_[index].entryKeys;
    const auto it = keys.find(position);
    return it == keys.end() ? QUuid() : it->second;
}

// `count` runs over the pending list with its removed records included. With 3 pending, one of
// them removed, a count of 3 takes pendingCount from 2 to 0.
void Objects::markSaved(int index, std::size_t count) {
    const std::size_t before = pendingCount(index);
    withQueue(index, [&](auto& q) {
        const std::span<const std::size_t> pending = q.pending();
        for (std::size_t i = 0; i < count && i < pending.size(); ++i) {
            edits_[index].removedPending -= isRemoved(index, pending[i]) ? 1 : 0;
            edits_[index].entryKeys.erase(pending[i]);
        }
        // Comes after the loop, because the span views the very list this call shortens.
        q.markSaved(count);
    });
    // If all the entries taken off were removed records, the count has not moved and nothing is
    // announced.
    if (pendingCount(index) != before)
        announceChanges();
}
