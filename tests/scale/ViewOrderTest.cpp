// The view's sorted orders and filters of a category's records.

#include "ViewOrder.h"
#include "TextBridge.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>

namespace {

class ViewOrder : public ::testing::Test {
protected:
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage("UTF-8"); }

    // Delivery records, cost = queue position, with the given colours.
    void addColours(const std::vector<std::string>& colours) {
        for (const std::string& colour : colours)
            store.deliv.push(
                Delivery(int32_t(store.deliv.size()), 0, colour, "n", "m", 0, 0, 0, 0));
    }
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
    const std::vector<int32_t> quantities = {10, -2, 9, 10, INT32_MIN, INT32_MAX, -2, 0, 10};
    for (std::size_t i = 0; i < quantities.size(); ++i)
        store.deliv.push(Delivery(int32_t(i), quantities[i], "c", "n", "m", 0, 0, 0, 0));
    // Column 1 is the quantity.
    EXPECT_EQ(sortedPositions(store, 0, 1, SortOrder::Ascending),
              (std::vector<std::size_t>{4, 1, 6, 7, 2, 0, 3, 8, 5}));
    EXPECT_EQ(sortedPositions(store, 0, 1, SortOrder::Descending),
              (std::vector<std::size_t>{5, 0, 3, 8, 2, 7, 1, 6, 4}));
}

TEST_F(ViewOrder, SortsTextsInRussianCollation) {
    addColours({"Яблоко", "арбуз", "ёлка", "Банан", "елка", "банан", "Жук", "ель", "арбуз"});
    // Case and ё only break ties between words that are otherwise equal.
    EXPECT_EQ(coloursIn(sortedPositions(store, 0, 2, SortOrder::Ascending)),
              (std::vector<std::string>{"арбуз", "арбуз", "банан", "Банан", "елка", "ёлка", "ель",
                                        "Жук", "Яблоко"}));
    const auto descending = sortedPositions(store, 0, 2, SortOrder::Descending);
    EXPECT_EQ(coloursIn(descending),
              (std::vector<std::string>{"Яблоко", "Жук", "ель", "ёлка", "елка", "Банан", "банан",
                                        "арбуз", "арбуз"}));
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
    std::stable_sort(expectedDescending.begin(), expectedDescending.end(),
                     [&](std::size_t a, std::size_t b) {
                         return collator.compare(QString::fromStdString(colours[a]),
                                                 QString::fromStdString(colours[b])) > 0;
                     });
    EXPECT_EQ(sortedPositions(store, 0, 2, SortOrder::Descending, 8), expectedDescending);
}

TEST_F(ViewOrder, RefusesAColumnTheCategoryLacks) {
    EXPECT_THROW(sortedPositions(store, 0, 9, SortOrder::Ascending), std::out_of_range);
    EXPECT_THROW(sortedPositions(store, 0, -1, SortOrder::Ascending), std::out_of_range);
    EXPECT_THROW(sortedPositions(store, 6, 0, SortOrder::Ascending), std::out_of_range);
    EXPECT_TRUE(sortedPositions(store, 5, 8, SortOrder::Ascending).empty()); // Repair's last
}

struct FilterCase {
    const char* needle;
    std::vector<std::size_t> expected;
};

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
    const std::vector<std::size_t> order = {3, 1, 0, 2};
    EXPECT_EQ(matchingPositions(store, 0, QStringLiteral("КРАСН"), order),
              (std::vector<std::size_t>{3, 0, 2}));
    EXPECT_EQ(matchingPositions(store, 0, QString(), order), order);
}

TEST_F(ViewOrder, ParallelFilterFindsWhatOneThreadFinds) {
    std::vector<std::string> colours(50000, "белый");
    for (std::size_t i = 0; i < colours.size(); i += 17)
        colours[i] = "Нержавеющая СТАЛЬ";
    addColours(colours);
    const auto single = matchingPositions(store, 0, QStringLiteral("сталь"), 1);
    ASSERT_EQ(single.size(), (50000u + 16) / 17);
    EXPECT_EQ(matchingPositions(store, 0, QStringLiteral("сталь"), 8), single);
    EXPECT_TRUE(std::is_sorted(single.begin(), single.end()));
}

} // namespace
