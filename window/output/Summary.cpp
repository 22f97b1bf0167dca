#include "Summary.h"

#include "OutputTable.h"

#include <QHash>

namespace {

// The groups of some rows, in the order their first row comes.
struct Groups {
    std::vector<SummaryGroup> list;
    QHash<QString, std::size_t> indexOf;

    SummaryGroup& of(QString key) {
        auto found = indexOf.constFind(key);
        if (found == indexOf.constEnd()) {
            found = indexOf.insert(key, list.size());
            list.push_back({std::move(key), 0, 0});
        }
        return list[*found];
    }
};

} // namespace

std::vector<SummaryGroup> summarize(const OutputTable& table, int keyColumn, int sumColumn,
                                    const WorkControl* control) {
    // Each run of rows is grouped on a thread of its own; merging the runs
    // in row order keeps the groups in the order of their first rows.
    std::vector<Groups> runs = inRowRuns<Groups>(
        table.rowCount(), control, [&](Groups& groups, int first, int last, auto&& at) {
            for (int row = first; row < last; ++row) {
                at(row);
                SummaryGroup& group = groups.of(table.text(row, keyColumn));
                ++group.count;
                if (sumColumn >= 0)
                    group.sum += table.integer(row, sumColumn);
            }
        });
    if (runs.size() == 1)
        return std::move(runs.front().list);
    Groups all;
    for (Groups& run : runs) {
        for (SummaryGroup& group : run.list) {
            SummaryGroup& merged = all.of(group.key);
            merged.count += group.count;
            merged.sum += group.sum;
        }
    }
    return std::move(all.list);
}
