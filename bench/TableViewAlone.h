#pragma once

// The floor under the category button (window-benchmarks): Qt's own table
// view, set up as the window's grid (its size, fixed row heights), listing
// this model, which does nothing but count rows of nine short cells. The
// category button cannot list a category quicker or in less memory than
// this, since the grid is such a view: its vertical header keeps an item of
// 8 bytes for every row, fills them in when it is given a model and walks
// them to lay the rows out, whatever the model.

#include <QAbstractTableModel>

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
