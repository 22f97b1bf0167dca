#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

// A first-in-first-out queue of one category's records, held by value in
// the order of appending. Records can be walked in order without being
// removed. The queue also remembers which of its records came from the add
// command and have not yet been written to the category file.
template <class Leaf> class RecordQueue {
public:
    using value_type = Leaf;
    using const_iterator = typename std::deque<Leaf>::const_iterator;

    // Appends a copy of a record read from the category file.
    void push(const Leaf& record) { records_.push_back(record); }
    void push(Leaf&& record) { records_.push_back(std::move(record)); }

    // Appends a copy of a new record, to be written by the next save.
    void pushPending(const Leaf& record) {
        records_.push_back(record);
        pending_.push_back(records_.size() - 1);
    }

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    const Leaf& operator[](std::size_t i) const { return records_[i]; }
    const_iterator begin() const { return records_.begin(); }
    const_iterator end() const { return records_.end(); }

    // Positions of the records not yet written, in the order they were added.
    std::span<const std::size_t> pending() const { return pending_; }

    // The first `count` pending records have been written to the file.
    void markSaved(std::size_t count) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(count, pending_.size())));
    }

private:
    std::deque<Leaf> records_;
    std::vector<std::size_t> pending_;
};
