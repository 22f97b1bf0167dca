// The search across the six categories against the view's filter, which
// tests one category's records the same way: over many records, in small
// blocks on several workers, the same finds in the same order; a stop asked
// from another thread ends it with what was handed on so far.

#include "RecordSearch.h"
#include "TextBridge.h"
#include "ViewOrder.h"

#include <gtest/gtest.h>
#include <random>
#include <stop_token>
#include <thread>

namespace {

class RecordSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage("UTF-8"); }

    // Records of every category from a few colours, brands and causes,
    // with Cyrillic and Latin case mixed, so that texts repeat as in a shop.
    void fill(std::size_t perCategory) {
        const char* colours[] = {"Белый", "ЧЁРНЫЙ", "серый", "Ёлочный", "Silver"};
        const char* brands[] = {"Indesit", "INDESIT", "Атлант", "bosch", "Гефест"};
        std::mt19937 random(7);
        const auto pick = [&](const auto& list) {
            return std::string(list[random() % std::size(list)]);
        };
        for (std::size_t i = 0; i < perCategory; ++i) {
            const auto n = int32_t(random() % 100000);
            store.deliv.push(Delivery(n, 1, pick(colours), "Плита", pick(brands), 2, 3, 4, 5));
            store.notdeliv.push(NotDelivery(n, 2, pick(colours), "Пылесос", pick(brands), 3, 4, 5));
            store.disc.push(
                Discount(n, 3, pick(colours), "Миксер", pick(brands), 4, 5, 6, 7, "Скидка"));
            store.gif.push(Gift(n, 4, pick(colours), "Чайник", pick(brands), 5, 6, 7, 8, "Кружка"));
            store.uti.push(Util(n, 5, pick(colours), "Утюг", pick(brands), 6, "Скол", 7, 8));
            store.rep.push(Repair(n, 6, pick(colours), "Фен", pick(brands), 7, "Шум", 8, "Ёмкая"));
        }
    }

    Objects store;
};

TEST_F(RecordSearch, FindsWhatTheFilterFindsInEachCategoryInQueueOrder) {
    fill(20000);
    const WorkControl control{[](double) { return true; }, {}, {}};
    for (const char* text : {"indesit", "ЧЕРН", "ёлоч", "42", "емкая", "нет такого"}) {
        SCOPED_TRACE(text);
        std::vector<std::vector<std::size_t>> found(CategoryCount);
        const std::size_t total = searchAllCategories(
            store, QString::fromUtf8(text), control,
            [&](SearchBatch&& batch) {
                auto& mine = found[std::size_t(batch.category)];
                mine.insert(mine.end(), batch.positions.begin(), batch.positions.end());
            },
            4, 3000);
        std::size_t expectedTotal = 0;
        for (int k = 0; k < CategoryCount; ++k) {
            const std::vector<std::size_t> filtered =
                matchingPositions(store, k, QString::fromUtf8(text), 4);
            EXPECT_EQ(found[std::size_t(k)], filtered) << "category " << k;
            expectedTotal += filtered.size();
        }
        EXPECT_EQ(total, expectedTotal);
    }
}

TEST_F(RecordSearch, AStopFromAnotherThreadEndsItWithWhatWasHandedOn) {
    fill(50000);
    std::stop_source stop;
    const WorkControl control{[](double) { return true; }, stop.get_token(), {}};
    std::size_t batches = 0;
    std::jthread stopper;
    EXPECT_THROW(searchAllCategories(
                     store, QStringLiteral("белый"), control,
                     [&](SearchBatch&&) {
                         if (++batches == 2)
                             stopper = std::jthread([&stop] { stop.request_stop(); });
                         if (batches > 2 && stopper.joinable())
                             stopper.join();
                     },
                     4, 1000),
                 WorkCancelled);
    EXPECT_GE(batches, 2u);
    // Far from every block of the 300,000 records.
    EXPECT_LT(batches, 300u);
}

} // namespace
