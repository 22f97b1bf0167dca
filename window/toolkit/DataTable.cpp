/*
 * Keeps a text table in memory and tells attached views about each column or row added. Every row
 * is kept exactly as wide as the column list: a new column pads the rows, a new row is padded to
 * the columns, and value() relies on this when it checks only the column count.
 */
#include "DataTable.h"

#include <stdexcept>

DataTable::DataTable(QObject* parent) : QAbstractTableModel(parent) {}

void DataTable::addColumn(const QString& name) {
    const int column = static_cast<int>(columns_.size());
    // First and last are inclusive, so one new column passes the same index twice; views must hear
    // of it before columns_ grows.
    beginInsertColumns({}, column, column);
    columns_.append(name);
    for (QStringList& row : rows_)
        row.append(QString());
    endInsertColumns();
}

void DataTable::addRow(const QStringList& values) {
    // Checked before any change, so a refused row leaves the model and its views untouched.
    if (values.size() > columns_.size()) {
        throw std::invalid_argument(
            QStringLiteral("Строка из %1 значений не помещается в таблицу из %2 столбцов")
                .arg(values.size())
                .arg(columns_.size())
                .toStdString());
    }
    QStringList row = values;
    while (row.size() < columns_.size())
        row.append(QString());
    const int at = rowCount();
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
}

QString DataTable::value(int row, int column) const {
    // A cell outside the table reads as an empty string rather than failing.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    return rows_[static_cast<std::size_t>(row)][column];
}

int DataTable::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DataTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DataTable::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    if (!index.isValid())
        return {};
    return value(index.row(), index.column());
}

QVariant DataTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < columns_.size() ? QVariant(columns_[section]) : QVariant();
    // Row captions count from one: section 0 shows 1.
    return section + 1;
}
