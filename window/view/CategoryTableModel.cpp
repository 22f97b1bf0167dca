#include "CategoryTableModel.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"

#include <QColor>
#include <QFont>
#include <algorithm>
#include <limits>
#include <numeric>

namespace {

template <class Leaf> QString cellOfLeaf(const Objects& store, std::size_t position, int column) {
    return cellText(store.queue<Leaf>()[position], column);
}

// The positions of `order` that are among `kept`, in the order of `order`;
// every position is below `size`.
std::vector<std::size_t> keptInOrder(const std::vector<std::size_t>& order,
                                     const std::vector<std::size_t>& kept, std::size_t size) {
    std::vector<bool> keeps(size);
    for (std::size_t position : kept)
        keeps[position] = true;
    std::vector<std::size_t> result;
    result.reserve(kept.size());
    for (std::size_t position : order) {
        if (keeps[position])
            result.push_back(position);
    }
    return result;
}

} // namespace

CategoryTableModel::CategoryTableModel(const Objects& store, int category, QObject* parent)
    : QAbstractTableModel(parent), store_(store), category_(category),
      cellOf_(visitCategory(
          category,
          []<class Leaf>(std::type_identity<Leaf>) -> CellReader { return &cellOfLeaf<Leaf>; })),
      captions_(columnCaptions(category)), known_(store.size(category)) {
    connect(&store.events(), &StoreEvents::recordsAppended, this,
            [this](int appendedTo, std::size_t, std::size_t) {
                if (appendedTo == category_)
                    takeInAppended();
            });
    connect(&store.events(), &StoreEvents::recordChanged, this,
            [this](int category, std::size_t position) {
                if (category == category_)
                    followChanged(position);
            });
    connect(&store.events(), &StoreEvents::recordsRemoved, this,
            [this](int category, const std::vector<std::size_t>& positions) {
                if (category == category_)
                    followRemoved(positions);
            });
    connect(&store.events(), &StoreEvents::recordsRestored, this,
            [this](int category, const std::vector<std::size_t>& positions) {
                if (category == category_)
                    followRestored(positions);
            });
    // What a save wrote is no longer marked as to be written.
    connect(&store.events(), &StoreEvents::recordsWritten, this, [this](int category) {
        if (category == category_ && rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                             {Qt::FontRole, Qt::BackgroundRole, Qt::ToolTipRole});
    });
    if (store.removedCount(category) > 0) {
        shown_ = unremovedInOrder();
        filtered_ = true;
    }
}

void CategoryTableModel::listExplicitly() {
    if (filtered_)
        return;
    // Without a list every known record is a row: the model has been told
    // of no removal yet. The store may have marked the records that its
    // notice is about, and those are still rows until the model says so.
    if (ordered_) {
        shown_ = order_;
    } else {
        shown_.resize(known_);
        std::iota(shown_.begin(), shown_.end(), std::size_t{0});
    }
    filtered_ = true;
}

std::vector<std::size_t> CategoryTableModel::unremovedInOrder() const {
    std::vector<std::size_t> listed;
    listed.reserve(known_);
    for (std::size_t row = 0; row < known_; ++row) {
        const std::size_t p = ordered_ ? order_[row] : row;
        if (!store_.isRemoved(category_, p))
            listed.push_back(p);
    }
    return listed;
}

int CategoryTableModel::rowOf(std::size_t position) const {
    if (!filtered_ && !ordered_)
        return position < known_ ? int(position) : -1;
    const std::vector<std::size_t>& rows = filtered_ ? shown_ : order_;
    const auto it = std::find(rows.begin(), rows.end(), position);
    return it == rows.end() ? -1 : int(it - rows.begin());
}

void CategoryTableModel::relist(std::vector<std::size_t> rows) {
    emit layoutAboutToBeChanged();
    // Views save their selection and current cell as persistent indexes on
    // the signal above; each moves to the row that lists its record now, or
    // goes with its record.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    if (!before.isEmpty()) {
        std::vector<int> rowOfPosition(known_, -1);
        const std::size_t listed =
            std::min<std::size_t>(rows.size(), std::numeric_limits<int>::max());
        for (std::size_t row = 0; row < listed; ++row)
            rowOfPosition[rows[row]] = int(row);
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            const int row = index.isValid() && index.row() < rowCount()
                                ? rowOfPosition[queuePosition(index.row())]
                                : -1;
            after.push_back(row < 0 ? QModelIndex() : createIndex(row, index.column()));
        }
    }
    changePersistentIndexList(before, after);
    shown_ = std::move(rows);
    filtered_ = true;
    emit layoutChanged();
}

void CategoryTableModel::followChanged(std::size_t position) {
    takeInAppended();
    const int row = rowOf(position);
    if (row < 0)
        return;
    // The row stays where it is: the sort no longer holds for all rows.
    if (ordered_)
        sortColumn_.reset();
    if (!filter_.isEmpty()) {
        const std::size_t one[] = {position};
        if (matchingPositions(store_, category_, filter_, one, 1).empty()) {
            beginRemoveRows({}, row, row);
            shown_.erase(shown_.begin() + row);
            endRemoveRows();
            emit countsChanged();
            return;
        }
    }
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void CategoryTableModel::followRemoved(const std::vector<std::size_t>& positions) {
    takeInAppended();
    listExplicitly();
    std::vector<bool> removed(known_);
    for (std::size_t p : positions) {
        if (p < known_)
            removed[p] = true;
    }
    // Rows that go, as runs of neighbours.
    std::vector<std::pair<int, int>> runs;
    for (std::size_t row = 0; row < shown_.size(); ++row) {
        if (!removed[shown_[row]])
            continue;
        if (!runs.empty() && runs.back().second + 1 == int(row))
            runs.back().second = int(row);
        else
            runs.emplace_back(int(row), int(row));
    }
    if (runs.empty())
        return;
    // Run by run, last first, each view moves only the rows after the run;
    // past a few dozen runs one move of every row is far cheaper.
    if (runs.size() <= runsChangedOneByOne) {
        std::reverse(runs.begin(), runs.end());
        for (const auto& [first, last] : runs) {
            beginRemoveRows({}, first, last);
            shown_.erase(shown_.begin() + first, shown_.begin() + last + 1);
            endRemoveRows();
        }
    } else {
        std::vector<std::size_t> kept;
        kept.reserve(shown_.size());
        for (std::size_t p : shown_) {
            if (!removed[p])
                kept.push_back(p);
        }
        relist(std::move(kept));
    }
    emit countsChanged();
}

void CategoryTableModel::followRestored(const std::vector<std::size_t>& positions) {
    takeInAppended();
    listExplicitly();
    std::vector<std::size_t> back;
    if (filter_.isEmpty())
        back = positions;
    else
        back = matchingPositions(store_, category_, filter_, positions);
    std::erase_if(back, [&](std::size_t p) { return p >= known_; });
    if (back.empty())
        return;
    std::vector<bool> listed(known_);
    for (std::size_t p : shown_)
        listed[p] = true;
    std::vector<bool> returning(known_);
    for (std::size_t p : back)
        returning[p] = !listed[p];
    // Every record comes back where the rows' order puts it: the rows it
    // makes, as runs of neighbours in the merged list.
    std::vector<std::size_t> merged;
    merged.reserve(shown_.size() + back.size());
    std::vector<std::pair<int, int>> runs;
    for (std::size_t row = 0; row < known_; ++row) {
        const std::size_t p = ordered_ ? order_[row] : row;
        if (returning[p]) {
            const int at = int(merged.size());
            if (!runs.empty() && runs.back().second + 1 == at)
                runs.back().second = at;
            else
                runs.emplace_back(at, at);
            merged.push_back(p);
        } else if (listed[p]) {
            merged.push_back(p);
        }
    }
    if (runs.empty())
        return;
    if (runs.size() <= runsChangedOneByOne) {
        // First run first: the rows before each run are already in place.
        for (const auto& [first, last] : runs) {
            beginInsertRows({}, first, last);
            shown_.insert(shown_.begin() + first, merged.begin() + first,
                          merged.begin() + last + 1);
            endInsertRows();
        }
    } else {
        relist(std::move(merged));
    }
    emit countsChanged();
}

std::vector<std::size_t> CategoryTableModel::unseenPositions() const {
    const std::size_t now = store_.size(category_);
    std::vector<std::size_t> positions(now > known_ ? now - known_ : 0);
    std::iota(positions.begin(), positions.end(), known_);
    return positions;
}

std::size_t CategoryTableModel::recordCount() const {
    // Without a filter the rows are the records that are not removed.
    if (filter_.isEmpty())
        return listedCount();
    const std::size_t removed = store_.removedCount(category_);
    return known_ > removed ? known_ - removed : 0;
}

std::size_t CategoryTableModel::listedCount() const {
    if (filtered_)
        return shown_.size();
    return known_;
}

void CategoryTableModel::takeInAppended() {
    const std::vector<std::size_t> added = unseenPositions();
    if (added.empty())
        return;
    // Everything that can fail comes first, so that a failure leaves the
    // model as it was.
    std::vector<std::size_t> matching;
    if (filtered_)
        matching = matchingPositions(store_, category_, filter_, added);
    if (ordered_)
        order_.reserve(order_.size() + added.size());
    if (filtered_)
        shown_.reserve(shown_.size() + matching.size());

    const std::size_t listedBefore = listedCount();
    const std::size_t listedAfter = listedBefore + (filtered_ ? matching.size() : added.size());
    const int rowsBefore = rowCount();
    const int rowsAfter = int(std::min<std::size_t>(listedAfter, std::numeric_limits<int>::max()));
    const bool insertsRows = rowsAfter > rowsBefore;
    if (insertsRows)
        beginInsertRows({}, rowsBefore, rowsAfter - 1);
    if (ordered_) {
        order_.insert(order_.end(), added.begin(), added.end());
        sortColumn_.reset();
    }
    if (filtered_)
        shown_.insert(shown_.end(), matching.begin(), matching.end());
    known_ += added.size();
    if (insertsRows)
        endInsertRows();
    emit countsChanged();
}

std::vector<std::size_t> CategoryTableModel::matchingInOrder(const QString& text) const {
    std::vector<std::size_t> matching = matchingPositions(store_, category_, text);
    if (!ordered_)
        return matching;
    // The records are tested in queue order, where they lie in memory one
    // after the other, which is about twice as fast as testing them in
    // sorted order; the sorted order is then kept for those that matched.
    return keptInOrder(order_, matching, known_);
}

void CategoryTableModel::sortBy(int column, SortOrder order) {
    takeInAppended();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Views save their selection as persistent indexes on the signal above,
    // so the list is read only now; and whatever happens below, they get
    // the layoutChanged that ends it.
    try {
        std::vector<std::size_t> sorted = sortedPositions(store_, category_, column, order);
        // The records the filter lists stay the same; only their order changes.
        std::vector<std::size_t> shown;
        if (filtered_)
            shown = keptInOrder(sorted, shown_, known_);

        // Each persistent index moves to the row that lists its record now.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        if (!before.isEmpty()) {
            const std::vector<std::size_t>& rows = filtered_ ? shown : sorted;
            std::vector<int> rowOf(known_, -1);
            const std::size_t listed =
                std::min<std::size_t>(rows.size(), std::numeric_limits<int>::max());
            for (std::size_t row = 0; row < listed; ++row)
                rowOf[rows[row]] = int(row);
            after.reserve(before.size());
            for (const QModelIndex& index : before) {
                const int row = index.isValid() ? rowOf[queuePosition(index.row())] : -1;
                after.push_back(row < 0 ? QModelIndex() : createIndex(row, index.column()));
            }
        }
        changePersistentIndexList(before, after);
        order_ = std::move(sorted);
        ordered_ = true;
        shown_ = std::move(shown);
        sortColumn_ = column;
        sortOrder_ = order;
    } catch (...) {
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        throw;
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CategoryTableModel::sort(int column, Qt::SortOrder order) {
    const SortOrder wanted =
        order == Qt::AscendingOrder ? SortOrder::Ascending : SortOrder::Descending;
    try {
        takeInAppended();
        if (column < 0 || column >= columnCount())
            return;
        // The rows are in that order already: sorting again would change
        // nothing but cost a whole sort, as when the window sets the
        // header's indicator to the order the model has.
        if (sortColumn_ == column && sortOrder_ == wanted)
            return;
        sortBy(column, wanted);
    } catch (...) {
        emit sortFailed(std::current_exception());
    }
}

void CategoryTableModel::setFilter(const QString& text) {
    takeInAppended();
    if (text == filter_)
        return;
    std::vector<std::size_t> shown;
    const bool removals = store_.removedCount(category_) > 0;
    if (filtered_ && text.toCaseFolded().contains(filter_.toCaseFolded())) {
        // A cell that holds the longer text holds the shorter one too: while
        // the operator types on, only the records listed so far need testing.
        shown = matchingPositions(store_, category_, text, shown_);
    } else if (!text.isEmpty()) {
        shown = matchingInOrder(text);
    }
    beginResetModel();
    filter_ = text;
    filtered_ = !text.isEmpty();
    shown_ = std::move(shown);
    if (removals) {
        if (filtered_)
            std::erase_if(shown_, [&](std::size_t p) { return store_.isRemoved(category_, p); });
        else
            shown_ = unremovedInOrder();
        filtered_ = true;
    }
    endResetModel();
    emit countsChanged();
}

int CategoryTableModel::rowCount(const QModelIndex& parent) const {
    // A view counts its rows in int; a longer list shows its first INT_MAX.
    if (parent.isValid())
        return 0;
    return int(std::min<std::size_t>(listedCount(), std::numeric_limits<int>::max()));
}

int CategoryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant CategoryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= captions_.size())
        return {};
    const std::size_t position = queuePosition(index.row());
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return cellOf_(store_, position, index.column());
    if (role == Qt::BackgroundRole || role == Qt::ToolTipRole) {
        // A line changed elsewhere under a correction of this window waits
        // for the operator's choice.
        if (const LineConflict* conflict = store_.conflictAt(category_, position)) {
            if (role == Qt::BackgroundRole)
                return QColor(255, 205, 210); // a light red, readable in light and dark themes
            // On a database the server names who changed the record, and when.
            if (!conflict->changedBy.isEmpty())
                return QStringLiteral("Запись %1 на другом рабочем месте (%2, %3), а здесь "
                                      "исправлена. Сохранение спросит, как быть.")
                    .arg(conflict->removedThere ? QStringLiteral("удалена")
                                                : QStringLiteral("изменена"),
                         conflict->changedBy, conflict->changedAt);
            return conflict->removedThere
                       ? QStringLiteral("Строка этой записи удалена из файла «%1» после загрузки, "
                                        "а здесь запись исправлена. Сохранение спросит, как быть.")
                             .arg(categoryFileName(category_))
                       : QStringLiteral("Строка этой записи изменена в файле «%1» после загрузки, "
                                        "а здесь запись тоже исправлена. Сохранение спросит, "
                                        "какую оставить.")
                             .arg(categoryFileName(category_));
        }
        // A record read from a doubtful line shows where and why, until a
        // correction rewrites its line.
        const LineSource* source = store_.sources(category_).find(position);
        const DoubtfulRecord* doubt = source && !store_.isChanged(category_, position)
                                          ? source->doubtfulAt(position - source->firstPosition)
                                          : nullptr;
        if (!doubt)
            return {};
        if (role == Qt::BackgroundRole) {
            if (!(doubt->fields >> index.column() & 1u))
                return {};
            return QColor(255, 236, 179); // a light amber, readable in light and dark themes
        }
        return doubtText(*source, *doubt, position - source->firstPosition);
    }
    if (role == Qt::FontRole) {
        // What the next save writes stands out until it is written.
        if (store_.isChanged(category_, position) || store_.isAdded(category_, position)) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
    }
    return {};
}

QString CategoryTableModel::doubtText(const LineSource& source, const DoubtfulRecord& doubt,
                                      std::size_t index) const {
    const std::size_t line = source.lineOf(index);
    QString where = QStringLiteral("Файл «%1»").arg(categoryFileName(category_));
    if (line > 0)
        where += QStringLiteral(", строка %1").arg(line);
    return where + QStringLiteral(": ") + describeDoubtfulRecord(doubt, captions_) + u'.';
}

bool CategoryTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    lastRefusal_.clear();
    if (role != Qt::EditRole || !editor_ || !index.isValid() || index.row() >= rowCount() ||
        index.column() >= captions_.size())
        return false;
    const std::size_t position = queuePosition(index.row());
    if (const std::optional<QString> refusal =
            editor_(category_, position, index.column(), value.toString())) {
        lastRefusal_ = *refusal;
        return false;
    }
    return true;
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
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return editor_ ? flags | Qt::ItemIsEditable : flags;
}
