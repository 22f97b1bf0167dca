#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// The records the recovery tests type into the window, by the Add tab's
// category button and the cells of its one row. `tag` goes into a text
// field, so that two windows' records can be told apart.
struct TypedRecord {
    const char* button;
    int category;
    QStringList cells;
};

inline std::vector<TypedRecord> typedRecords(const QString& tag) {
    return {
        {"button12",
         0,
         {"45990", "12", "Белый", "Холодильник " + tag, "Атлант", "101", "1500", "990", "2"}},
        {"button62",
         5,
         {"2500", "1", "Серый", "Утюг " + tag, "Tefal", "3", "Не греет", "5", "Низкая"}},
        {"button12", 0, {"-7", "0", "Чёрный", "Плита " + tag, "Гефест", "1", "0", "0", "-1"}},
        {"button42",
         3,
         {"9990", "4", "Красный", "Чайник " + tag, "Bosch", "2", "1", "77", "300", "Кружка"}},
    };
}
