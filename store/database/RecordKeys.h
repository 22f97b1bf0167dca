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
            const auto begin = ids_.begin() + std::ptrdiff_t(block.first);
            const auto end = begin + std::ptrdiff_t(block.count);
            const auto at = std::lower_bound(begin, end, id);
            if (at != end && *at == id)
                return at - ids_.begin();
        }
        return -1;
    }
    void resize(std::size_t size) {
        if (size > ids_.size()) {
            ids_.resize(size, 0);
            versions_.resize(size, 0);
        }
    }
    void set(std::size_t position, std::int64_t id, std::int32_t version) {
        resize(position + 1);
        ids_[position] = id;
        versions_[position] = version;
    }
    std::int64_t id(std::size_t position) const {
        return position < ids_.size() ? ids_[position] : 0;
    }
    std::int32_t version(std::size_t position) const {
        return position < versions_.size() ? versions_[position] : 0;
    }
    std::size_t size() const { return ids_.size(); }
    // The memory the keys take per record.
    static constexpr std::size_t bytesPerRecord = sizeof(std::int64_t) + sizeof(std::int32_t);

private:
    struct Block {
        std::size_t first, count;
    };
    std::vector<Block> blocks_;
    std::vector<std::int64_t> ids_;
    std::vector<std::int32_t> versions_;
};
