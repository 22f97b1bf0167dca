// A record whose copy throws (as one out of memory does) must leave the
// queue as it was: the same records, the same pending ones, and nothing the
// iterator could walk into.

#include "RecordQueue.h"

#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

namespace {

// A record that throws from its next copy or move once armed.
struct Fragile {
    explicit Fragile(int v) : value(v) {}
    Fragile(const Fragile& other) : value(other.value) { mayThrow(); }
    // Throws on purpose: a record's move may allocate, and the queue must not
    // count on it not throwing.
    // NOLINTNEXTLINE(performance-noexcept-move-constructor)
    Fragile(Fragile&& other) : value(other.value) { mayThrow(); }
    Fragile& operator=(const Fragile&) = default;
    Fragile& operator=(Fragile&&) = default;
    ~Fragile() = default;

    static void mayThrow() {
        if (armed) {
            armed = false;
            throw std::bad_alloc();
        }
    }

    int value;
    static inline bool armed = false;
};

std::vector<int> walked(const RecordQueue<Fragile>& queue) {
    std::vector<int> values;
    for (const Fragile& record : queue)
        values.push_back(record.value);
    return values;
}

std::vector<int> upTo(int count) {
    std::vector<int> values;
    values.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        values.push_back(i);
    return values;
}

enum class Way { Copy, Move, Pending };

struct ThrowCase {
    const char* name;
    int before;     // records appended one by one before the failing one
    bool loadedRun; // a loaded run of three comes first
    Way way;
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class RecordQueueThrow : public ::testing::TestWithParam<ThrowCase> {
protected:
    void TearDown() override { Fragile::armed = false; }
};

// 1024 records fill the first run of single records exactly, so the next one
// needs a new run: the case where an empty run was left behind.
const ThrowCase throwCases[] = {
    {"into_an_empty_queue", 0, false, Way::Copy},
    {"into_a_run_with_room", 5, false, Way::Copy},
    {"into_a_new_run_after_a_full_one", 1024, false, Way::Copy},
    {"moved_into_a_new_run", 1024, false, Way::Move},
    {"pending_into_a_new_run", 1024, false, Way::Pending},
    {"pending_into_a_run_with_room", 7, false, Way::Pending},
    {"after_a_loaded_run", 0, true, Way::Copy},
    {"after_a_loaded_run_and_a_full_one", 1024, true, Way::Pending},
};

TEST_P(RecordQueueThrow, LeavesTheQueueAsItWas) {
    const ThrowCase& c = GetParam();
    RecordQueue<Fragile> queue;
    std::vector<int> expected;
    if (c.loadedRun) {
        std::vector<Fragile> run;
        run.reserve(3);
        for (int i = 0; i < 3; ++i)
            run.emplace_back(-1 - i);
        queue.pushRun(std::move(run));
        expected = {-1, -2, -3};
    }
    for (int value : upTo(c.before)) {
        queue.pushPending(Fragile(value));
        expected.push_back(value);
    }
    const std::size_t pendingBefore = queue.pending().size();

    Fragile failing(9999);
    Fragile::armed = true;
    switch (c.way) {
    case Way::Copy:
        EXPECT_THROW(queue.push(failing), std::bad_alloc);
        break;
    case Way::Move:
        EXPECT_THROW(queue.push(std::move(failing)), std::bad_alloc);
        break;
    case Way::Pending:
        EXPECT_THROW(queue.pushPending(failing), std::bad_alloc);
        break;
    }
    ASSERT_FALSE(Fragile::armed) << "the append copied nothing, so the case tests nothing";

    EXPECT_EQ(queue.size(), expected.size());
    EXPECT_EQ(queue.empty(), expected.empty());
    EXPECT_EQ(walked(queue), expected);
    EXPECT_EQ(queue.pending().size(), pendingBefore);
    EXPECT_EQ(queue.iteratorAt(queue.size()), queue.end());

    // The next append works and is found where it belongs.
    queue.pushPending(Fragile(7777));
    expected.push_back(7777);
    EXPECT_EQ(walked(queue), expected);
    ASSERT_EQ(queue.size(), expected.size());
    EXPECT_EQ(queue[queue.size() - 1].value, 7777);
    EXPECT_EQ(queue.iteratorAt(queue.size() - 1)->value, 7777);
    ASSERT_FALSE(queue.pending().empty());
    EXPECT_EQ(queue.pending().back(), queue.size() - 1);
    EXPECT_EQ(queue.pending().size(), pendingBefore + 1);
}

INSTANTIATE_TEST_SUITE_P(Appends, RecordQueueThrow, ::testing::ValuesIn(throwCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Many runs, loaded and single, still index and walk as one sequence.
TEST(RecordQueue, IndexesAcrossManyRuns) {
    RecordQueue<Fragile> queue;
    std::vector<int> expected;
    int next = 0;
    for (int round = 0; round < 40; ++round) {
        std::vector<Fragile> run;
        for (int i = 0; i < round % 5; ++i) {
            run.emplace_back(next);
            expected.push_back(next++);
        }
        queue.pushRun(std::move(run));
        for (int i = 0; i < 300; ++i) {
            queue.push(Fragile(next));
            expected.push_back(next++);
        }
    }
    EXPECT_EQ(walked(queue), expected);
    ASSERT_EQ(queue.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i += 97) {
        EXPECT_EQ(queue[i].value, expected[i]) << i;
        EXPECT_EQ(queue.iteratorAt(i)->value, expected[i]) << i;
    }
}

} // namespace
