#include "Summary.h"

#include "OutputTable.h"

#include <QHash>

std::vector<SummaryGroup> summarize(const OutputTable& table, int keyColumn, int sumColumn,
                                    const WorkControl* control) {
    std::vector<SummaryGroup> groups;
    QHash<QString, std::size_t> groupOf;
    RowProgress progress(control, table.rowCount());
    for (int row = 0; row < table.rowCount(); ++row) {
        progress.at(row);
        QString key = table.text(row, keyColumn);
        auto found = groupOf.constFind(key);
        if (found == groupOf.constEnd()) {
            found = groupOf.insert(key, groups.size());
            groups.push_back({std::move(key), 0, 0});
        }
        SummaryGroup& group = groups[*found];
        ++group.count;
        if (sumColumn >= 0)
            group.sum += table.text(row, sumColumn).toInt();
    }
    progress.done();
    return groups;
}
