#include "CategoryTableModel.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"

#include <QColor>
#include <QFont>
#include <algorithm>
#include <limits>

// The model as the views see it: the store's events it listens to, its
// cells, captions and flags, and which row lists which queue position. How
// the rows follow the store's changes is in CategoryTableFollow.cpp, their
// order and filter in CategoryTableOrder.cpp.

namespace {

template <class Leaf> QString cellOfLeaf(const Objects& store, std::size_t position, int column) {
    return cellText(store.queue<Leaf>()[position], column);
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

int CategoryTableModel::rowOf(std::size_t position) const {
    if (!filtered_ && !ordered_)
        return position < known_ ? int(position) : -1;
    const std::vector<std::size_t>& rows = filtered_ ? shown_ : order_;
    const auto it = std::find(rows.begin(), rows.end(), position);
    return it == rows.end() ? -1 : int(it - rows.begin());
}

void CategoryTableModel::movePersistentIndexes(const std::vector<std::size_t>& rows) {
    // Views save their selection and current cell as persistent indexes on
    // layoutAboutToBeChanged; each moves to the row that lists its record
    // in `rows`, or goes with its record.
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
}
