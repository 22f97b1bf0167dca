#pragma once

#include "Objects.h"

#include <QAbstractTableModel>
#include <cstddef>

// The records of one category, read straight from the store: one row per
// record in queue order, one column per position of the category's layout.
// Nothing is copied; a cell's text is made when the view asks for it, so a
// category of a million records costs no more than the rows on screen.
// The view cannot edit: what it shows is the store.
class CategoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    CategoryTableModel(const Objects& store, int category, QObject* parent = nullptr);

    int category() const { return category_; }

    // The store only ever appends; this tells the view about the records
    // appended since the model was made or last told.
    void recordsAppended();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // Which record of the queue a view row shows. Every read goes through
    // here, so that a sorted or filtered order needs to change only this.
    std::size_t queuePosition(int row) const { return static_cast<std::size_t>(row); }

    using CellReader = QString (*)(const Objects&, std::size_t position, int column);

    const Objects& store_;
    int category_;
    CellReader cellOf_;
    int rows_ = 0;
    QStringList captions_;
};
