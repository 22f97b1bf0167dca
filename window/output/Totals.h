#pragma once

#include <QString>
#include <cstdint>

class OutputTable;
struct WorkControl;

// The totals of one integer column over the table's rows, as a spreadsheet's
// status bar shows them for a selection.
struct ColumnTotals {
    std::int64_t count = 0; // the rows summed
    std::int64_t sum = 0;   // no overflow: a million int32 values fit many times over
    std::int32_t min = 0;   // 0 when count is 0
    std::int32_t max = 0;

    double mean() const { return count > 0 ? double(sum) / double(count) : 0.0; }
};

// `column` must be one of the integer columns. Throws WorkCancelled when
// `control` cancels.
ColumnTotals columnTotals(const OutputTable& table, int column,
                          const WorkControl* control = nullptr);

// «Сумма: 1 254 300 · Среднее: 31 357,5 · Мин: 990 · Макс: 89 990», digits
// grouped and the decimal comma as in Russian.
QString totalsText(const ColumnTotals& totals);

// An integer with its digits grouped as in Russian: «1 254 300».
QString groupedNumber(std::int64_t value);
