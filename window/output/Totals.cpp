#include "Totals.h"

#include "OutputTable.h"

#include <QLocale>
#include <algorithm>

namespace {

void add(ColumnTotals& totals, const ColumnTotals& more) {
    if (more.count == 0)
        return;
    totals.min = totals.count == 0 ? more.min : std::min(totals.min, more.min);
    totals.max = totals.count == 0 ? more.max : std::max(totals.max, more.max);
    totals.sum += more.sum;
    totals.count += more.count;
}

} // namespace

ColumnTotals columnTotals(const OutputTable& table, int column, const WorkControl* control) {
    // The values are read straight from the records, in the queue's order
    // (the totals do not depend on the rows' order), in runs on several
    // threads: a million of them within a change of selection.
    const std::vector<std::size_t> positions = table.positionsInQueueOrder();
    const std::vector<ColumnTotals> parts = inRowRuns<ColumnTotals>(
        int(positions.size()), control, [&](ColumnTotals& part, int first, int last, auto&& at) {
            if (first == last)
                return;
            const std::int32_t firstValue = table.integerAt(positions[std::size_t(first)], column);
            std::int64_t sum = 0;
            std::int32_t min = firstValue;
            std::int32_t max = firstValue;
            for (int row = first; row < last; ++row) {
                at(row);
                const std::int32_t value = table.integerAt(positions[std::size_t(row)], column);
                sum += value;
                min = std::min(min, value);
                max = std::max(max, value);
            }
            part = ColumnTotals{last - first, sum, min, max};
        });
    ColumnTotals totals;
    for (const ColumnTotals& part : parts)
        add(totals, part);
    return totals;
}

QString groupedNumber(std::int64_t value) {
    return QLocale(QLocale::Russian, QLocale::Russia).toString(qlonglong(value));
}

QString totalsText(const ColumnTotals& totals) {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // One decimal place shows a half; more would be noise beside the
    // integers it stands with, and a whole mean shows none.
    const double mean = totals.mean();
    QString meanText = russian.toString(mean, 'f', 1);
    if (meanText.endsWith(russian.decimalPoint() + QStringLiteral("0")))
        meanText.chop(1 + russian.decimalPoint().size());
    return QStringLiteral("Сумма: %1 · Среднее: %2 · Мин: %3 · Макс: %4")
        .arg(groupedNumber(totals.sum), meanText, groupedNumber(totals.min),
             groupedNumber(totals.max));
}
