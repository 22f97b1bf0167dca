#pragma once

#include "CategorySave.h"
#include "Objects.h"

#include <QByteArray>
#include <array>
#include <string>

// Records for the save tests: `count` pending records per category, each
// text `textLength` bytes of Cyrillic and Latin letters, numbered so that
// no two lines are alike.
inline void pushPendingBatch(Objects& store, int count, std::size_t textLength, int seed = 0) {
    std::string text;
    while (text.size() < textLength)
        text += "Тест-text ";
    text.resize(textLength - textLength % 2); // whole two-byte letters
    for (int i = 0; i < count; ++i) {
        const int n = seed + i;
        const std::string tag = text + std::to_string(n);
        store.deliv.pushPending(Delivery(n, 1, tag, "Холодильник", "Атлант", 7, 15, 300, -n));
        store.notdeliv.pushPending(NotDelivery(n, 2, "Белый", tag, "LG", 3, 40, n));
        store.disc.pushPending(Discount(n, 3, "Серый", "Плита", tag, 1, 2, 3, 400, "Весна"));
        store.gif.pushPending(Gift(n, 4, "Чёрный", "ТВ", "Sony", 9, 1, 8, 1500, tag));
        store.uti.pushPending(Util(n, 5, "Серый", "Пылесос", "Bosch", 3, tag, 250, n));
        store.rep.pushPending(Repair(n, 6, "Серый", "Чайник", "Витязь", 2, "Сгорел", 14, tag));
    }
}

// The bytes the next save appends for each category's pending records.
inline std::array<QByteArray, CategoryCount> pendingBytes(const Objects& store) {
    std::array<QByteArray, CategoryCount> bytes;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        bytes[CategoryTraits<Leaf>::index] = pendingLines(store.queue<Leaf>());
    });
    return bytes;
}
