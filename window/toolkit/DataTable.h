#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

// A table of named text columns and rows of text values, shown by a view
// through Qt's model interface. Columns are added at the right; rows are
// appended whole. Every value is stored as text.
class DataTable : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataTable(QObject* parent = nullptr);

    void addColumn(const QString& name);
    QStringList columnNames() const { return columns_; }

    // Appends one row. Missing trailing values stay empty; a row with more
    // values than the table has columns is refused with std::invalid_argument
    // and nothing is added.
    void addRow(const QStringList& values);

    QString value(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QStringList columns_;
    std::vector<QStringList> rows_;
};
