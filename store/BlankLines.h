#pragma once

#include <cstddef>
#include <vector>

// The lines of a range of a file that hold no record (blank ones, which the
// load leaves out), by number from 1 within the range, kept as runs of
// consecutive numbers: a file of a hundred million blank lines costs one run,
// not a number per line. Numbers are added in increasing order.
class BlankLines {
public:
    struct Run {
        std::size_t first = 0; // the first line's number
        std::size_t count = 0; // how many follow on from it, it included
        bool operator==(const Run&) const = default;
    };

    void push_back(std::size_t number) {
        if (!runs_.empty() && runs_.back().first + runs_.back().count == number)
            ++runs_.back().count;
        else
            runs_.push_back({number, 1});
        ++size_;
    }
    void clear() {
        runs_.clear();
        size_ = 0;
    }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; } // lines, not runs
    const std::vector<Run>& runs() const { return runs_; }
    bool operator==(const BlankLines&) const = default;

private:
    std::vector<Run> runs_;
    std::size_t size_ = 0;
};
