#pragma once

#include "Categories.h"

#include <QString>
#include <vector>

class CategoryTableModel;
class QItemSelection;

// The records an output takes from the view: some of its rows, in the
// view's order, and some of its columns, read through the model as the grid
// shows them. Nothing is copied up front, so that a million rows cost only
// their row numbers. Reading is const and safe from a worker thread while
// the window holds the model still.
class OutputTable {
public:
    // Every row and every column the model shows.
    explicit OutputTable(const CategoryTableModel& model);
    // The rows and columns of `selection`: its rows in view order, and its
    // columns in layout order. A cell inside those rows and columns that
    // the selection leaves out is still taken, as a spreadsheet copies the
    // rectangle around a selection.
    OutputTable(const CategoryTableModel& model, const QItemSelection& selection);

    int rowCount() const { return allRows_ ? modelRows_ : int(rows_.size()); }
    int columnCount() const { return int(columns_.size()); }
    int category() const { return category_; }

    QString caption(int column) const;
    FieldKind kind(int column) const { return kinds_[std::size_t(columns_[std::size_t(column)])]; }
    QString text(int row, int column) const;
    // The model's column that `column` reads.
    int modelColumn(int column) const { return columns_[std::size_t(column)]; }

private:
    int modelRow(int row) const { return allRows_ ? row : rows_[std::size_t(row)]; }

    const CategoryTableModel& model_;
    int category_;
    std::vector<FieldKind> kinds_; // per model column
    bool allRows_ = true;
    int modelRows_ = 0;
    std::vector<int> rows_;
    std::vector<int> columns_;
};

struct WorkControl;
class ProgressMeter;

// Tells a long output's control how far it got, every few thousand rows, and
// throws WorkCancelled once it is cancelled. Without a control it does
// nothing, for outputs too short to need it.
class RowProgress {
public:
    RowProgress(const WorkControl* control, int rows);
    ~RowProgress();
    RowProgress(const RowProgress&) = delete;
    RowProgress& operator=(const RowProgress&) = delete;

    void at(int row) {
        if (meter_ && (row & 4095) == 0)
            report(row);
    }
    void done();

private:
    void report(int row);

    ProgressMeter* meter_ = nullptr;
    int rows_;
};
