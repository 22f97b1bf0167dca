#include "CategoryTableModel.h"

#include <vector>

// The rows' order and filter: both only change which queue position each
// row reads (ViewOrder.h does the sorting and matching); the store is never
// reordered.

namespace {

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
        movePersistentIndexes(filtered_ ? shown : sorted);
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

std::vector<std::size_t> CategoryTableModel::matchingInOrder(const QString& text) const {
    std::vector<std::size_t> matching = matchingPositions(store_, category_, text);
    if (!ordered_)
        return matching;
    // The records are tested in queue order, where they lie in memory one
    // after the other, which is about twice as fast as testing them in
    // sorted order; the sorted order is then kept for those that matched.
    return keptInOrder(order_, matching, known_);
}
