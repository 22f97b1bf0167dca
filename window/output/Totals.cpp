#include "Totals.h"

#include "OutputTable.h"

#include <QLocale>
#include <algorithm>

ColumnTotals columnTotals(const OutputTable& table, int column, const WorkControl* control) {
    ColumnTotals totals;
    RowProgress progress(control, table.rowCount());
    for (int row = 0; row < table.rowCount(); ++row) {
        progress.at(row);
        bool ok = false;
        const int value = table.text(row, column).toInt(&ok);
        if (!ok)
            continue;
        totals.min = totals.count == 0 ? value : std::min(totals.min, value);
        totals.max = totals.count == 0 ? value : std::max(totals.max, value);
        totals.sum += value;
        ++totals.count;
    }
    progress.done();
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
