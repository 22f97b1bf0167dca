#pragma once

#include <QString>
#include <cstdint>
#include <vector>

class OutputTable;
struct WorkControl;

// The table's rows grouped by the text of one column: per group, how many
// rows it has and the sum of an integer column over them.
struct SummaryGroup {
    QString key;
    std::int64_t count = 0;
    std::int64_t sum = 0;
};

// The groups of `keyColumn`, in the order their first row comes; `sumColumn`
// is an integer column, or -1 for counts only (every sum 0). Throws
// WorkCancelled when `control` cancels.
std::vector<SummaryGroup> summarize(const OutputTable& table, int keyColumn, int sumColumn,
                                    const WorkControl* control = nullptr);
