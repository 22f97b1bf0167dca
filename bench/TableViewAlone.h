#pragma once

// The floor under the category button: Qt's own table view, set up as the
// window's grid (its size, fixed row heights), listing a model that does
// nothing but count rows of nine short cells. The category button cannot
// list a category quicker or in less memory than this, since the grid is
// such a view: its vertical header keeps an item of 8 bytes for every row,
// fills them in when it is given a model and walks them to lay the rows
// out, whatever the model.

#include "ResidentMemory.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <stdexcept>
#include <vector>

class CountingModel : public QAbstractTableModel {
public:
    explicit CountingModel(int rows) : rows_(rows) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 9;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("ячейка %1").arg(index.row()))
                                       : QVariant();
    }

private:
    int rows_;
};

struct TableViewListing {
    double firstMs = 0;
    double addedMiB = 0;         // by the first listing
    std::vector<double> againMs; // after an empty model, as a press of another category
};

// Each listing is timed as the window's: the model set, then the events
// it caused (the layout, the first paint) handled.
inline TableViewListing listInTableViewAlone(int rows, QSize size, int repeats) {
    using Clock = std::chrono::steady_clock;
    const auto listed = [](QTableView& view, QAbstractItemModel& model) {
        const Clock::time_point start = Clock::now();
        view.setModel(&model);
        QApplication::processEvents();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    QTableView view;
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.resize(size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        throw std::runtime_error("the table view was never exposed");
    CountingModel empty(0), full(rows);
    view.setModel(&empty);
    QApplication::processEvents();

    TableViewListing result;
    releaseFreedMemory();
    const double before = residentMemory().total;
    result.firstMs = listed(view, full);
    result.addedMiB = (residentMemory().total - before) / (1024.0 * 1024.0);
    for (int i = 0; i < repeats; ++i) {
        listed(view, empty);
        result.againMs.push_back(listed(view, full));
    }
    view.setModel(nullptr);
    return result;
}
