// The keys of a category's records, by queue position, against a plain
// model: arrays a load hands over, positions set one at a time around
// them, and rows found by id in any of their blocks.

#include "RecordKeys.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

// What the keys must say: each position's id and version (absent: 0, 0),
// and the position of every id that a block holds.
struct KeysModel {
    std::map<std::size_t, std::pair<std::int64_t, std::int32_t>> keys;
    std::map<std::int64_t, std::size_t> found;
    std::size_t size = 0;
};

void expectAsModel(const RecordKeys& keys, const KeysModel& model, int step) {
    ASSERT_EQ(keys.size(), model.size) << "step " << step;
    for (std::size_t p = 0; p < model.size + 3; ++p) {
        const auto it = model.keys.find(p);
        const std::pair<std::int64_t, std::int32_t> want =
            it == model.keys.end() ? std::pair<std::int64_t, std::int32_t>{0, 0} : it->second;
        ASSERT_EQ(keys.id(p), want.first) << "step " << step << ", position " << p;
        ASSERT_EQ(keys.version(p), want.second) << "step " << step << ", position " << p;
    }
    for (const auto& [id, position] : model.found) {
        ASSERT_EQ(keys.find(id), static_cast<long long>(position)) << "step " << step;
        ASSERT_EQ(keys.find(id + 1), -1) << "ids are odd: " << id + 1 << " is no row's";
    }
}

TEST(RecordKeysTest, ArraysHandedOverAndPositionsSetAroundThemAgreeWithAPlainModel) {
    std::mt19937 random(20261221);
    for (int trial = 0; trial < 40; ++trial) {
        RecordKeys keys;
        KeysModel model;
        std::int64_t nextId = 1; // odd ids only, ascending as the identity gives them
        for (int step = 0; step < 30; ++step) {
            const unsigned what = random() % 4;
            const std::size_t count = random() % 6;
            if (what == 0) {
                // A load's slice: rows after the positions there are.
                const std::size_t first = model.size + random() % 3; // records pending before
                keys.resize(first);
                model.size = std::max(model.size, first);
                std::vector<std::int64_t> ids;
                std::vector<std::int32_t> versions;
                ids.reserve(count + random() % 4); // a slice reserves more than it reads
                for (std::size_t n = 0; n < count; ++n) {
                    ids.push_back(nextId);
                    versions.push_back(std::int32_t(1 + random() % 3));
                    model.keys[first + n] = {nextId, versions.back()};
                    model.found[nextId] = first + n;
                    nextId += 2;
                }
                keys.append(std::move(ids), std::move(versions));
                keys.addBlock(first, count);
                model.size = first + count;
            } else if (what == 1) {
                // A save's inserts: rows for pending positions, at the end
                // or among those there are.
                const std::size_t first = random() % (model.size + 4);
                for (std::size_t n = 0; n < count; ++n) {
                    const std::size_t p = first + n;
                    if (model.keys.count(p) && model.keys[p].first != 0)
                        break; // a position with a row is no pending one
                    keys.set(p, nextId, 1);
                    model.keys[p] = {nextId, 1};
                    model.found[nextId] = p;
                    model.size = std::max(model.size, p + 1);
                    keys.addBlock(p, 1);
                    nextId += 2;
                }
            } else if (what == 2 && model.size > 0) {
                // A correction saved: the row's version raised.
                const std::size_t p = random() % model.size;
                auto& key = model.keys[p];
                if (key.first != 0) {
                    ++key.second;
                    keys.set(p, key.first, key.second);
                }
            } else {
                keys.resize(model.size + count);
                model.size += count;
            }
            expectAsModel(keys, model, step);
        }
    }
}

TEST(RecordKeysTest, ABlockAcrossPositionsSetOneByOneAndArraysHandedOverIsSearchedWhole) {
    RecordKeys keys;
    keys.set(0, 10, 1);
    keys.set(1, 20, 1);
    keys.append({30, 40}, {2, 2});
    keys.append({50}, {3});
    keys.set(6, 70, 1);
    keys.set(5, 60, 1);
    keys.addBlock(0, 7);
    ASSERT_EQ(keys.size(), 7u);
    for (long long p = 0; p < 7; ++p)
        EXPECT_EQ(keys.find(10 * (p + 1)), p);
    EXPECT_EQ(keys.find(35), -1);
    EXPECT_EQ(keys.find(80), -1);
    EXPECT_EQ(keys.version(3), 2);
    EXPECT_EQ(keys.version(4), 3);
}

} // namespace
