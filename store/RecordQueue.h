#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

// A first-in-first-out queue of one category's records, held by value in
// the order of appending. Records can be walked in order without being
// removed. The queue also remembers which of its records came from the add
// command and have not yet been written to the category file.
//
// The records lie in runs: contiguous vectors, one after the other. A load
// hands over the runs its parse filled, so a million records reach the queue
// without being moved once; records appended one at a time fill a run of
// their own.
template <class Leaf> class RecordQueue {
public:
    using value_type = Leaf;
    class const_iterator;

    // Appends a copy of a record read from the category file.
    void push(const Leaf& record) { append(record); }
    void push(Leaf&& record) { append(std::move(record)); }

    // Appends a whole run of records read from the category file, in order.
    void pushRun(std::vector<Leaf>&& run) {
        if (run.empty())
            return;
        makeRoomForRun();
        starts_.push_back(size_);
        runs_.push_back(std::move(run));
        size_ += runs_.back().size();
    }

    // Appends a copy of a new record, to be written by the next save.
    void pushPending(const Leaf& record) {
        makeRoomForOne(pending_);
        push(record);
        pending_.push_back(size_ - 1);
        flagPending(size_ - 1, true);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Leaf& operator[](std::size_t i) const {
        const std::size_t run = runOf(i);
        return runs_[run][i - starts_[run]];
    }
    const_iterator begin() const { return const_iterator(runs_, 0); }
    const_iterator end() const { return const_iterator(runs_, runs_.size()); }
    // The iterator at position `i`, for walking on from there.
    const_iterator iteratorAt(std::size_t i) const {
        if (i >= size_)
            return end();
        const std::size_t run = runOf(i);
        return const_iterator(runs_, run, i - starts_[run]);
    }

    // The record at position `i`, to be changed in place by an edit.
    Leaf& at(std::size_t i) {
        const std::size_t run = runOf(i);
        return runs_[run][i - starts_[run]];
    }

    // Positions of the records not yet written, in queue order (the order
    // they were added), which is the order a save writes them in: the file
    // then lists them as the table does.
    std::span<const std::size_t> pending() const { return pending_; }
    // An added record is to be written again: its delete, which a save
    // honoured by not writing it, was undone. It takes its place among the
    // pending records by position, whatever order the undos come in.
    void repend(std::size_t position) {
        if (isPending(position))
            return;
        pending_.insert(std::upper_bound(pending_.begin(), pending_.end(), position), position);
        flagPending(position, true);
    }
    bool isPending(std::size_t position) const {
        return position < pendingFlags_.size() && pendingFlags_[position];
    }

    // The first `count` pending records have been written to the file.
    void markSaved(std::size_t count) {
        const auto saved = static_cast<std::ptrdiff_t>(std::min(count, pending_.size()));
        for (auto it = pending_.begin(); it != pending_.begin() + saved; ++it)
            flagPending(*it, false);
        pending_.erase(pending_.begin(), pending_.begin() + saved);
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Leaf;
        using difference_type = std::ptrdiff_t;
        using pointer = const Leaf*;
        using reference = const Leaf&;

        const_iterator() = default;
        reference operator*() const { return (*runs_)[run_][at_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (++at_ == (*runs_)[run_].size()) {
                ++run_;
                at_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const {
            return run_ == other.run_ && at_ == other.at_;
        }

    private:
        friend class RecordQueue;
        const_iterator(const std::vector<std::vector<Leaf>>& runs, std::size_t run,
                       std::size_t at = 0)
            : runs_(&runs), run_(run), at_(at) {}

        const std::vector<std::vector<Leaf>>* runs_ = nullptr;
        std::size_t run_ = 0;
        std::size_t at_ = 0;
    };

private:
    std::size_t runOf(std::size_t i) const {
        return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) -
                                        starts_.begin() - 1);
    }

    // Single records go to the last run while it has room without
    // reallocating (which would move every record in it), else to a new one.
    // Whatever can throw (the record's copy, running out of memory) happens
    // before the queue changes, so a failed append leaves the queue as it
    // was: in particular never with an empty run, which the iterator would
    // walk into.
    template <class Record> void append(Record&& record) {
        if (!runs_.empty() && runs_.back().size() < runs_.back().capacity()) {
            runs_.back().push_back(std::forward<Record>(record)); // no reallocation: all or nothing
        } else {
            std::vector<Leaf> run;
            run.reserve(singleRecordRun);
            run.push_back(std::forward<Record>(record));
            makeRoomForRun();
            starts_.push_back(size_);
            runs_.push_back(std::move(run));
        }
        ++size_;
    }

    // Room for one more run in both lists (and one more pending position),
    // reserved first, so that adding it cannot throw halfway.
    void makeRoomForRun() {
        makeRoomForOne(runs_);
        makeRoomForOne(starts_);
    }
    template <class Vector> static void makeRoomForOne(Vector& list) {
        if (list.size() == list.capacity())
            list.reserve(std::max<std::size_t>(16, 2 * list.capacity()));
    }

    static constexpr std::size_t singleRecordRun = 1024;

    std::vector<std::vector<Leaf>> runs_; // never empty vectors
    std::vector<std::size_t> starts_;     // position of each run's first record
    std::size_t size_ = 0;
    std::vector<std::size_t> pending_;
    std::vector<bool> pendingFlags_; // by position: whether it is in pending_

    void flagPending(std::size_t position, bool pending) {
        if (position >= pendingFlags_.size()) {
            if (!pending)
                return;
            pendingFlags_.resize(std::max(position + 1, 2 * pendingFlags_.size()), false);
        }
        pendingFlags_[position] = pending;
    }
};
