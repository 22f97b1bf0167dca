#pragma once

#include "Objects.h"
#include "ViewOrder.h"

#include <QAbstractTableModel>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

// The records of one category, read straight from the store: one row per
// record, one column per position of the category's layout. Nothing is
// copied; a cell's text is made when the view asks for it, so a category of
// a million records costs no more than the rows on screen. The view cannot
// edit: what it shows is the store.
//
// Rows follow the queue's order unless the model is sorted by a column, and
// list every record unless a filter text is set. Both only change which
// queue position a row reads; the store is never reordered.
//
// The model follows the store's events: records appended to its category
// become rows at once (beginInsertRows), after the rows already shown, in
// queue order, and only those the filter matches. A sorted model is then no
// longer wholly in its column's order: it forgets its sort column, and the
// next sort orders all records again. Records appended to a queue without
// the store's notice are taken in at the next sort or filter.
//
// Corrections reach the store through a CellEditor that the window gives
// the model (its undo stack stands behind it); without one the model is
// read-only. The model follows the store's corrections too: a changed
// record's row shows its new cells where it stands (a sorted model then
// forgets its sort column, as for an append), and leaves a filtered list
// when it no longer matches; a removed record's row goes, and comes back at
// its place when the record is restored.
//
// CategoryTableModel.cpp holds what the views ask of the model,
// CategoryTableFollow.cpp how it follows the store, CategoryTableOrder.cpp
// its sort and filter.
class CategoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Checks the text for the cell at `column` of the record at queue
    // `position` and applies it: nothing on success, else the Russian
    // reason for the refusal, with nothing changed.
    using CellEditor = std::function<std::optional<QString>(int category, std::size_t position,
                                                            int column, const QString& text)>;

    CategoryTableModel(const Objects& store, int category, QObject* parent = nullptr);

    void setCellEditor(CellEditor editor) { editor_ = std::move(editor); }
    // Why the last setData was refused; empty after one that was not.
    const QString& lastRefusal() const { return lastRefusal_; }
    // The queue position of the record that view row `row` shows, for
    // readers that take the records from the store themselves.
    std::size_t positionOfRow(int row) const { return queuePosition(row); }

    int category() const { return category_; }

    // Orders the rows by the cells of `column`: integers as numbers, texts
    // in Russian collation, equal cells in queue order. Keeps the filter,
    // and keeps every persistent index (the view's selection and current
    // cell) on its record. A column the model does not have is left to the
    // caller: sortedPositions throws std::out_of_range, and the rows stay.
    void sortBy(int column, SortOrder order);
    // The view's way to sortBy (a click on a caption with sorting enabled).
    // A column outside the model, as when the header's indicator is
    // cleared, keeps the rows as they are: records appended after a sort
    // stay at the end until the next click. A failure leaves the rows as
    // they were and is handed to sortFailed, since the view's caller is
    // Qt's event loop, which must not see an exception.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // The column the rows are ordered by, if all of them are.
    std::optional<int> sortColumn() const { return sortColumn_; }
    SortOrder sortOrder() const { return sortOrder_; }

    // Lists only the records one of whose cells contains `text`, ignoring
    // case, in the current order; an empty text lists every record. A text
    // that contains the current one tests only the records listed now.
    void setFilter(const QString& text);
    const QString& filter() const { return filter_; }

    // The records of the category the model knows of, listed or not; a
    // removed record is not one.
    std::size_t recordCount() const;
    // The view row that shows the record at queue `position`, or -1.
    int rowOfPosition(std::size_t position) const { return rowOf(position); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    // recordCount() or the rows listed may have changed: records were taken
    // in, or the filter changed. A sort changes neither, only sortColumn().
    void countsChanged();
    // sort() failed; the rows are as they were.
    void sortFailed(std::exception_ptr failure);

private:
    // Takes in the records appended to the queue since the model last
    // looked.
    void takeInAppended();
    void followChanged(std::size_t position);
    void followRemoved(const std::vector<std::size_t>& positions);
    void followRestored(const std::vector<std::size_t>& positions);
    // Lists the rows explicitly (shown_), as a filter does, so that rows
    // can go without a filter.
    void listExplicitly();
    // Every known record that the store has not removed, in row order.
    std::vector<std::size_t> unremovedInOrder() const;
    // Lists `rows` in place of the rows listed now, in one layout change
    // that moves every persistent index with its record.
    void relist(std::vector<std::size_t> rows);
    // Inside a layout change, before the rows change: moves each persistent
    // index to the row of its record in `rows`, the rows to be listed.
    void movePersistentIndexes(const std::vector<std::size_t>& rows);
    // Up to this many runs of neighbouring rows go or come back one run at
    // a time (each view moves only the rows after it); more in one layout
    // change.
    static constexpr std::size_t runsChangedOneByOne = 64;
    // The row that shows `position`, or -1.
    int rowOf(std::size_t position) const;
    // The tooltip of a record read from a doubtful line: the file, the line
    // and what was wrong.
    QString doubtText(const LineSource& source, const DoubtfulRecord& doubt,
                      std::size_t index) const;

    // Which record of the queue a view row shows. Every read goes through
    // here.
    std::size_t queuePosition(int row) const {
        const auto r = static_cast<std::size_t>(row);
        if (filtered_)
            return shown_[r];
        return ordered_ ? order_[r] : r;
    }

    // The positions appended to the queue since the model last looked.
    std::vector<std::size_t> unseenPositions() const;
    // Every record in the current order, as the filter sees them.
    std::vector<std::size_t> matchingInOrder(const QString& text) const;
    std::size_t listedCount() const;

    using CellReader = QString (*)(const Objects&, std::size_t position, int column);

    const Objects& store_;
    int category_;
    CellReader cellOf_;
    QStringList captions_;

    // Records of the queue the model has taken in: positions 0 to known_ - 1.
    std::size_t known_ = 0;
    // When ordered_: every known position in row order (without a filter).
    bool ordered_ = false;
    std::vector<std::size_t> order_;
    std::optional<int> sortColumn_;
    SortOrder sortOrder_ = SortOrder::Ascending;
    // When filtered_: the positions of the matching records in row order,
    // the removed ones left out. Also without a filter once a record was
    // removed.
    bool filtered_ = false;
    std::vector<std::size_t> shown_;
    QString filter_;
    CellEditor editor_;
    QString lastRefusal_;
};
