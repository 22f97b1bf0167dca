#include "OutputTable.h"

#include "CategoryInfo.h"
#include "CategoryTableModel.h"
#include "WorkControl.h"

#include <QItemSelection>
#include <algorithm>
#include <numeric>

OutputTable::OutputTable(const CategoryTableModel& model)
    : model_(model), category_(model.category()), kinds_(columnKinds(model.category())),
      modelRows_(model.rowCount()), columns_(std::size_t(model.columnCount())) {
    std::iota(columns_.begin(), columns_.end(), 0);
}

OutputTable::OutputTable(const CategoryTableModel& model, const QItemSelection& selection)
    : model_(model), category_(model.category()), kinds_(columnKinds(model.category())),
      allRows_(false) {
    const int columns = model.columnCount();
    std::vector<bool> takesColumn(std::size_t(std::max(columns, 0)));
    for (const QItemSelectionRange& range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows_.push_back(row);
        for (int column = range.left(); column <= range.right() && column < columns; ++column)
            takesColumn[std::size_t(column)] = true;
    }
    std::sort(rows_.begin(), rows_.end());
    rows_.erase(std::unique(rows_.begin(), rows_.end()), rows_.end());
    for (int column = 0; column < columns; ++column) {
        if (takesColumn[std::size_t(column)])
            columns_.push_back(column);
    }
}

QString OutputTable::caption(int column) const {
    return model_.headerData(modelColumn(column), Qt::Horizontal).toString();
}

QString OutputTable::text(int row, int column) const {
    return model_.data(model_.index(modelRow(row), modelColumn(column))).toString();
}

RowProgress::RowProgress(const WorkControl* control, int rows)
    : meter_(control ? new ProgressMeter(*control) : nullptr), rows_(rows) {}

RowProgress::~RowProgress() { delete meter_; }

void RowProgress::report(int row) {
    if (!meter_->report(rows_ > 0 ? double(row) / rows_ : 0) || meter_->cancelled())
        throw WorkCancelled();
}

void RowProgress::done() {
    if (meter_ && (!meter_->report(1, true) || meter_->cancelled()))
        throw WorkCancelled();
}
