// The view's sorted orders and filters of a category's records.

#include "ViewOrder.h"
#include "ParallelSort.h"
#include "TextBridge.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

namespace {

// GoogleTest builds a new fixture object for each test, so the store starts empty and the
// positions in the expected lists count from 0 in the order the test pushes its records.
class ViewOrder : public ::testing::Test {
protected:
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage("UTF-8"); }

    // Delivery records, cost = queue position, with the given colours.
    void addColours(const std::vector<std::string>& colours) {
        for (const std::string& colour : colours)
            store.deliv.push(
                Delivery(int32_t(store.deliv.size()), 0, colour, "n", "m", 0, 0, 0, 0));
    }
    // Turns positions back into colours so that expectations read as words. Records of equal
    // colour look the same in the result, so a test of the order among ties has to look at the
    // positions themselves.
    std::vector<std::string> coloursIn(const std::vector<std::size_t>& positions) const {
        std::vector<std::string> colours;
        colours.reserve(positions.size());
        for (std::size_t p : positions)
            colours.push_back(store.deliv[p].color);
        return colours;
    }

    Objects store;
};

TEST_F(ViewOrder, SortsIntegersAsNumbersKeepingQueueOrderAmongEquals) {
    // The ties are 10 at positions 0, 3 and 8, and -2 at 1 and 6. INT32_MIN and INT32_MAX would
    // come out misplaced if keys were compared by a subtraction that overflows or as unsigned
    // numbers.
    const std::vector<int32_t> quantities = {10, -2, 9, 10, INT32_MIN, INT32_MAX, -2, 0, 10};
    for (std::size_t i = 0; i < quantities.size(); ++i)
        store.deliv.push(Delivery(int32_t(i), quantities[i], "c", "n", "m", 0, 0, 0, 0));
    // Column 1 is the quantity.
    EXPECT_EQ(sortedPositions(store, 0, 1, SortOrder::Ascending),
              (std::vector<std::size_t>{4, 1, 6, 7, 2, 0, 3, 8, 5}));
    // Not the ascending list reversed: the three tens still read 0, 3, 8 and the two -2 still read
    // 1, 6, because ties keep queue order in both directions.
    EXPECT_EQ(sortedPositions(store, 0, 1, SortOrder::Descending),
              (std::vector<std::size_t>{5, 0, 3, 8, 2, 7, 1, 6, 4}));
}

TEST_F(ViewOrder, SortsTextsInRussianCollation) {
    // Comparing code points would give another order: capitals come before small letters there, so
    // «Яблоко» would precede «арбуз», and «ё» lies after «я», so «ёлка» would end up last.
    addColours({"Яблоко", "арбуз", "ёлка", "Банан", "елка", "банан", "Жук", "ель", "арбуз"});
    // Case and ё only break ties between words that are otherwise equal.
    EXPECT_EQ(coloursIn(sortedPositions(store, 0, 2, SortOrder::Ascending)),
              (std::vector<std::string>{"арбуз", "арбуз", "банан", "Банан", "елка", "ёлка", "ель",
                                        "Жук", "Яблоко"}));
    const auto descending = sortedPositions(store, 0, 2, SortOrder::Descending);
    EXPECT_EQ(coloursIn(descending),
              (std::vector<std::string>{"Яблоко", "Жук", "ель", "ёлка", "елка", "Банан", "банан",
                                        "арбуз", "арбуз"}));
    // The colours compared above cannot tell the two equal words apart, so their positions, 1 and
    // then 8, are checked here.
    EXPECT_EQ(descending.back(), 8u); // the two «арбуз» stay in queue order
    EXPECT_EQ(descending[descending.size() - 2], 1u);
}

// Many records, many repeated texts and ties: the parallel sort gives what a
// stable sort with a collator gives, in both directions, on any threads.
TEST_F(ViewOrder, SortOfManyRecordsMatchesAStableSortWithACollator) {
    const std::vector<std::string> words = {"белый", "Белый", "чёрный", "серебристый",
                                            "Ёж",    "ёж",    "еж",     "Samsung",
                                            "10",    "9",     "",       "белый "};
    std::vector<std::string> colours;
    // 7919 leaves 11 when divided by 12, which has no common factor with 12, so any 12 records in
    // a row use each word once. Every fifth record gets a number from 0 to 10 appended. That makes
    // at most 12 * 12 = 144 different texts among 70,000 records, hence long runs of ties.
    for (std::size_t i = 0; i < 70000; ++i)
        colours.push_back(words[(i * 7919) % words.size()] +
                          (i % 5 == 0 ? std::to_string(i % 11) : ""));
    addColours(colours);

    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    std::vector<std::size_t> expected(colours.size());
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
        return collator.compare(QString::fromStdString(colours[a]),
                                QString::fromStdString(colours[b])) < 0;
    });
    for (unsigned threads : {1u, 3u, 8u}) {
        EXPECT_EQ(sortedPositions(store, 0, 2, SortOrder::Ascending, threads), expected) << threads;
    }
    std::vector<std::size_t> expectedDescending(colours.size());
    std::iota(expectedDescending.begin(), expectedDescending.end(), 0);
    // Sorted anew with the comparison turned round instead of reversing the ascending list, since
    // a reversal would also turn round the records within each tie.
    std::stable_sort(expectedDescending.begin(), expectedDescending.end(),
                     [&](std::size_t a, std::size_t b) {
                         return collator.compare(QString::fromStdString(colours[a]),
                                                 QString::fromStdString(colours[b])) > 0;
                     });
    EXPECT_EQ(sortedPositions(store, 0, 2, SortOrder::Descending, 8), expectedDescending);
}

// Integers sort by a parallel radix sort: on random costs with negatives,
// the extremes and many ties, over ranges that use few or all of the 32
// bits, it gives what std::stable_sort gives, in both directions, on any
// number of threads (slices of the key array per worker).
TEST_F(ViewOrder, IntegerSortMatchesAStableSortOnRandomKeys) {
    struct Range {
        const char* name;
        // Both ends are included, as uniform_int_distribution draws them. Each range lies within
        // int32_t, so the narrowing of a drawn value below loses nothing.
        std::int64_t low, high;
    };
    const std::vector<Range> ranges = {{"few values", -3, 3},
                                       {"prices", 0, 200000},
                                       {"small around zero", -70000, 70000},
                                       {"all 32 bits", INT32_MIN, INT32_MAX}};
    std::mt19937 random(12);
    for (const Range& range : ranges) {
        Objects records;
        std::uniform_int_distribution<std::int64_t> value(range.low, range.high);
        std::vector<int32_t> costs(150000);
        for (std::size_t i = 0; i < costs.size(); ++i) {
            // The first condition that holds wins: position 0 gets INT32_MIN, and so does 8633 =
            // 97 * 89, though it is a multiple of 89 too. The extremes and zeros are thus mixed
            // into each range, even the one from -3 to 3.
            costs[i] = i % 97 == 0   ? INT32_MIN
                       : i % 89 == 0 ? INT32_MAX
                       : i % 83 == 0 ? 0
                                     : int32_t(value(random));
            records.deliv.push(Delivery(costs[i], 0, "c", "n", "m", 0, 0, 0, 0));
        }
        std::vector<std::size_t> ascending(costs.size());
        std::iota(ascending.begin(), ascending.end(), 0);
        std::vector<std::size_t> descending = ascending;
        std::stable_sort(ascending.begin(), ascending.end(),
                         [&](std::size_t a, std::size_t b) { return costs[a] < costs[b]; });
        std::stable_sort(descending.begin(), descending.end(),
                         [&](std::size_t a, std::size_t b) { return costs[a] > costs[b]; });
        for (unsigned threads : {1u, 2u, 3u, 8u, 0u}) {
            EXPECT_EQ(sortedPositions(records, 0, 0, SortOrder::Ascending, threads), ascending)
                << range.name << ", " << threads << " threads";
            EXPECT_EQ(sortedPositions(records, 0, 0, SortOrder::Descending, threads), descending)
                << range.name << ", " << threads << " threads";
        }
    }
}

// The radix sort itself: ordered by the upper halves only, equal upper
// halves in their first order, also for sizes around the slice limits.
TEST(ParallelRadixSort, SortsByTheUpperHalfStably) {
    std::mt19937_64 random(7);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{32767},
                          std::size_t{32768}, std::size_t{100003}}) {
        std::vector<std::uint64_t> items(n);
        // The mask leaves 8 + 4 varying bits in the upper half, so at most 4096 different keys,
        // and 100,003 items must contain ties. The lower half stays fully random and serves as a
        // tag: if two items with equal keys changed places, the comparison with the stable sort
        // would show it.
        for (std::uint64_t& item : items)
            item = (random() & 0xFF000F00FFFFFFFFu); // ties, and bytes that never change
        std::vector<std::uint64_t> expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](std::uint64_t a, std::uint64_t b) { return (a >> 32) < (b >> 32); });
        for (unsigned threads : {1u, 4u}) {
            // The sort works in place, so each thread count gets its own copy of the unsorted
            // items.
            std::vector<std::uint64_t> sorted = items;
            parallelRadixSortByHigh32(sorted, threads);
            EXPECT_EQ(sorted, expected) << n << " items, " << threads << " threads";
        }
    }
}

TEST_F(ViewOrder, RefusesAColumnTheCategoryLacks) {
    // Delivery's columns run from 0 to 8 and the categories from 0 to 5, so 9 and 6 are the first
    // values past the end. The store is empty here, so the refusal has to come from the arguments,
    // not from reading a record.
    EXPECT_THROW(sortedPositions(store, 0, 9, SortOrder::Ascending), std::out_of_range);
    EXPECT_THROW(sortedPositions(store, 0, -1, SortOrder::Ascending), std::out_of_range);
    EXPECT_THROW(sortedPositions(store, 6, 0, SortOrder::Ascending), std::out_of_range);
    EXPECT_TRUE(sortedPositions(store, 5, 8, SortOrder::Ascending).empty()); // Repair's last
}

// A needle in UTF-8 and the positions, in queue order, of the records it must find.
struct FilterCase {
    const char* needle;
    std::vector<std::size_t> expected;
};

// A record matches when any one of its cells contains the needle. For example «ЁЛ» finds record 0
// through «Белый», where «ё» counts as «е», and record 2 through «ЁЛКА». An empty needle keeps all
// records, and a semicolon inside a cell is ordinary text, as «Red;No» shows.
TEST_F(ViewOrder, FiltersOnCellsAsShownIgnoringCase) {
    store.deliv.push(Delivery(15990, 3, "Белый", "Холодильник ХМ 4208", "Атлант", 1001, 0, -15, 2));
    store.deliv.push(Delivery(2150, 0, "чёрный", "Утюг", "Tefal", 1002, 0, 0, 1));
    store.deliv.push(Delivery(7, 7, "ЁЛКА", "Red;No", "BOSCH", 1003, 0, 0, 0));
    const std::vector<FilterCase> cases = {
        {"", {0, 1, 2}},
        {"атлант", {0}},
        {"БЕЛ", {0}},
        {"Ёлка", {2}},
        {"ёлка", {2}},
        {"bosch", {2}},
        {"-1", {0}},    // the minus sign of −15
        {"15", {0, 1}}, // 15990, −15 and 2150
        {"red;no", {2}},
        {"1;2", {}}, // never across two cells
        {"21", {1}},
        {"10", {0, 1, 2}}, // the seller IDs
        {"фрукт", {}},
        // «ё» and «е» are one letter to the filter, on both sides, in either case.
        {"черн", {1}},
        {"ЧЕРН", {1}},
        {"ЕЛКА", {2}},
        {"елка", {2}},
        {"бёл", {0}},
        {"ЁЛ", {0, 2}},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(matchingPositions(store, 0, QString::fromUtf8(c.needle)), c.expected) << c.needle;
    }
}

TEST_F(ViewOrder, FiltersAGivenOrderKeepingIt) {
    addColours({"красный", "синий", "тёмно-красный", "Красный"});
    // Deliberately not ascending: the result has to follow this list, so dropping «синий» at
    // position 1 leaves 3, 0, 2 and not 0, 2, 3.
    const std::vector<std::size_t> order = {3, 1, 0, 2};
    EXPECT_EQ(matchingPositions(store, 0, QStringLiteral("КРАСН"), order),
              (std::vector<std::size_t>{3, 0, 2}));
    // With an empty needle the given order comes back whole.
    EXPECT_EQ(matchingPositions(store, 0, QString(), order), order);
}

TEST_F(ViewOrder, ParallelFilterFindsWhatOneThreadFinds) {
    std::vector<std::string> colours(50000, "белый");
    for (std::size_t i = 0; i < colours.size(); i += 17)
        colours[i] = "Нержавеющая СТАЛЬ";
    addColours(colours);
    const auto single = matchingPositions(store, 0, QStringLiteral("сталь"), 1);
    // Rounded-up division: positions 0, 17, ... 49997 make 2942 matches. Asserting the count first
    // keeps the comparison below from passing on two equally wrong lists, such as two empty ones.
    ASSERT_EQ(single.size(), (50000u + 16) / 17);
    EXPECT_EQ(matchingPositions(store, 0, QStringLiteral("сталь"), 8), single);
    // Together with the equality above, this shows that the finds of eight threads are also joined
    // in queue order.
    EXPECT_TRUE(std::is_sorted(single.begin(), single.end()));
}

} // namespace
