#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Where each record of a category lives in the database, by queue
// position: its row's id and the row's version as this store last read or
// wrote it; 12 bytes per record. A position without a row (a record added
// and not yet saved) has id 0, which the identity never gives.
//
// The keys are kept in runs of consecutive positions. A load hands over
// the arrays it read each slice of a table into (append), which become a
// run as they are, neither copied nor grown: the load frees nothing that
// the allocator would go on holding. Positions set one at a time (a
// save's inserts, a refresh's few new rows) go into a run of their own at
// the end, which grows as a vector does.
//
// Finding a row's position by its id needs no index of its own: the rows
// arrive in blocks of consecutive positions whose ids ascend (a load's
// rows in id order, a save's inserts, a refresh's new rows), and each
// block is searched by bisection; there are few blocks.
class RecordKeys {
public:
    // Positions `first` to `first + count - 1` hold ids in ascending order.
    void addBlock(std::size_t first, std::size_t count) {
        if (count > 0)
            blocks_.push_back({first, count});
    }
    // The position of row `id`, or -1.
    long long find(std::int64_t id) const {
        for (const Block& block : blocks_) {
            const long long at = findIn(block, id);
            if (at >= 0)
                return at;
        }
        return -1;
    }
    // Positions up to `size - 1` exist; those new have id 0.
    void resize(std::size_t size) {
        if (size <= size_)
            return;
        if (runs_.empty() || !runs_.back().growable)
            runs_.push_back({size_, {}, {}, true});
        Run& tail = runs_.back();
        tail.ids.resize(size - tail.first, 0);
        tail.versions.resize(size - tail.first, 0);
        size_ = size;
    }
    void set(std::size_t position, std::int64_t id, std::int32_t version) {
        resize(position + 1);
        Run& run = runOf(position);
        run.ids[position - run.first] = id;
        run.versions[position - run.first] = version;
    }
    // Takes `ids` and `versions` (of one size) as the keys of the positions
    // from size() on, the arrays themselves.
    void append(std::vector<std::int64_t>&& ids, std::vector<std::int32_t>&& versions) {
        if (ids.empty())
            return;
        const std::size_t count = ids.size();
        versions.resize(count, 0);
        runs_.push_back({size_, std::move(ids), std::move(versions), false});
        size_ += count;
    }
    std::int64_t id(std::size_t position) const {
        if (position >= size_)
            return 0;
        const Run& run = runOf(position);
        return run.ids[position - run.first];
    }
    std::int32_t version(std::size_t position) const {
        if (position >= size_)
            return 0;
        const Run& run = runOf(position);
        return run.versions[position - run.first];
    }
    std::size_t size() const { return size_; }
    // The memory the keys take per record.
    static constexpr std::size_t bytesPerRecord = sizeof(std::int64_t) + sizeof(std::int32_t);

private:
    struct Block {
        std::size_t first, count;
    };
    // Positions `first` to `first + ids.size() - 1`; the runs follow each
    // other without gaps.
    struct Run {
        std::size_t first;
        std::vector<std::int64_t> ids;
        std::vector<std::int32_t> versions;
        bool growable; // made by resize, not handed over by a load
    };

    // The run that holds `position`, which is below size().
    const Run& runOf(std::size_t position) const {
        const auto after =
            std::upper_bound(runs_.begin(), runs_.end(), position,
                             [](std::size_t p, const Run& run) { return p < run.first; });
        return *(after - 1);
    }
    Run& runOf(std::size_t position) {
        return const_cast<Run&>(static_cast<const RecordKeys*>(this)->runOf(position));
    }
    long long findIn(const Block& block, std::int64_t id) const {
        if (block.first >= size_)
            return -1;
        const std::size_t end = std::min(block.first + block.count, size_);
        const Run& run = runOf(block.first);
        if (end <= run.first + run.ids.size()) {
            // Within one run, as every block the store adds is.
            const auto begin = run.ids.begin() + std::ptrdiff_t(block.first - run.first);
            const auto last = run.ids.begin() + std::ptrdiff_t(end - run.first);
            const auto at = std::lower_bound(begin, last, id);
            if (at != last && *at == id)
                return static_cast<long long>(run.first) + (at - run.ids.begin());
            return -1;
        }
        std::size_t low = block.first, high = end;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (this->id(middle) < id)
                low = middle + 1;
            else
                high = middle;
        }
        return low < end && this->id(low) == id ? static_cast<long long>(low) : -1;
    }

    std::vector<Block> blocks_;
    std::vector<Run> runs_;
    std::size_t size_ = 0;
};
