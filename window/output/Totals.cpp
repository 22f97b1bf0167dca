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
    // The rows are read in runs on several threads: the model's cells are
    // made as text, which is most of the cost.
    const std::vector<ColumnTotals> parts = inRowRuns<ColumnTotals>(
        table.rowCount(), control, [&](ColumnTotals& part, int first, int last, auto&& at) {
            for (int row = first; row < last; ++row) {
                at(row);
                bool ok = false;
                const int value = table.text(row, column).toInt(&ok);
                if (ok)
                    add(part, ColumnTotals{1, value, value, value});
            }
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
