#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>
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
    void push(const Leaf& record) {
        openRun().push_back(record);
        ++size_;
    }
    void push(Leaf&& record) {
        openRun().push_back(std::move(record));
        ++size_;
    }

    // Appends a whole run of records read from the category file, in order.
    void pushRun(std::vector<Leaf>&& run) {
        if (run.empty())
            return;
        starts_.push_back(size_);
        size_ += run.size();
        runs_.push_back(std::move(run));
    }

    // Appends a copy of a new record, to be written by the next save.
    void pushPending(const Leaf& record) {
        push(record);
        pending_.push_back(size_ - 1);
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

    // Positions of the records not yet written, in the order they were added.
    std::span<const std::size_t> pending() const { return pending_; }

    // The first `count` pending records have been written to the file.
    void markSaved(std::size_t count) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(count, pending_.size())));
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

    // The run that single records go to: the last one while it has room
    // without reallocating (which would move every record in it), else a
    // new one.
    std::vector<Leaf>& openRun() {
        if (runs_.empty() || runs_.back().size() == runs_.back().capacity()) {
            starts_.push_back(size_);
            runs_.emplace_back().reserve(singleRecordRun);
        }
        return runs_.back();
    }

    static constexpr std::size_t singleRecordRun = 1024;

    std::vector<std::vector<Leaf>> runs_; // never empty vectors
    std::vector<std::size_t> starts_;     // position of each run's first record
    std::size_t size_ = 0;
    std::vector<std::size_t> pending_;
};
