/*
 * Serves a view the records of one category out of the store, keeping only a row count and the
 * captions of its own. The constructor picks the cell reader for the category's record type once,
 * so data() reaches the typed queue through a plain function pointer. The row count stays as last
 * taken; records appended later are out of view until recordsAppended() is called.
 */
#include "CategoryTableModel.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"

#include <algorithm>
#include <limits>

namespace {

template <class Leaf> QString cellOfLeaf(const Objects& store, std::size_t position, int column) {
    return cellText(store.queue<Leaf>()[position], column);
}

// A view counts its rows in int; a queue longer than that shows its first
// INT_MAX records.
int rowsOf(const Objects& store, int category) {
    return static_cast<int>(
        std::min<std::size_t>(store.size(category), std::numeric_limits<int>::max()));
}

} // namespace

CategoryTableModel::CategoryTableModel(const Objects& store, int category, QObject* parent)
    : QAbstractTableModel(parent), store_(store), category_(category),
      cellOf_(visitCategory(
          category,
          []<class Leaf>(std::type_identity<Leaf>) -> CellReader { return &cellOfLeaf<Leaf>; })),
      rows_(rowsOf(store, category)), captions_(columnCaptions(category)) {}

void CategoryTableModel::recordsAppended() {
    const int now = rowsOf(store_, category_);
    if (now <= rows_)
        return;
    // Qt wants the first and last new row announced before the count changes: with 10 rows shown
    // and 13 records in the store, rows 10 to 12 are inserted. Without growth there is no range to
    // announce, hence the early return.
    beginInsertRows({}, rows_, now - 1);
    rows_ = now;
    endInsertRows();
}

int CategoryTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int CategoryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant CategoryTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_ ||
        index.column() >= captions_.size())
        return {};
    return cellOf_(store_, queuePosition(index.row()), index.column());
}

QVariant CategoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Horizontal)
        return section < captions_.size() ? QVariant(captions_[section]) : QVariant();
    return section + 1;
}

Qt::ItemFlags CategoryTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
