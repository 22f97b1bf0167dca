#pragma once

#include <QLocale>
#include <QString>
#include <cstddef>

// Russian words after a number: «1 запись», «3 записи», «5 записей»,
// «11 записей», «21 запись».
inline const char* russianPlural(std::size_t n, const char* one, const char* few,
                                 const char* many) {
    const std::size_t lastTwo = n % 100, last = n % 10;
    if (lastTwo >= 11 && lastTwo <= 14)
        return many;
    if (last == 1)
        return one;
    return last >= 2 && last <= 4 ? few : many;
}

// The number and the word for records: «3 записи».
inline QString recordsCountText(std::size_t count) {
    return QStringLiteral("%1 %2").arg(count).arg(
        QString::fromUtf8(russianPlural(count, "запись", "записи", "записей")));
}

// A count as the operator reads it, thousands grouped the Russian way:
// «1 000 000».
inline QString countText(std::size_t count) {
    return QLocale(QLocale::Russian).toString(static_cast<qulonglong>(count));
}
