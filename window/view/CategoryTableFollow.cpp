#include "CategoryTableModel.h"

#include <algorithm>
#include <numeric>

// How the rows follow the store: records appended to the category become
// rows, a changed record's row repaints or leaves the filter's list, and
// removed and restored records leave and come back, run by run or in one
// layout change, keeping every view's selection on its records.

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

std::vector<std::size_t> CategoryTableModel::unseenPositions() const {
    const std::size_t now = store_.size(category_);
    std::vector<std::size_t> positions(now > known_ ? now - known_ : 0);
    std::iota(positions.begin(), positions.end(), known_);
    return positions;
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

void CategoryTableModel::relist(std::vector<std::size_t> rows) {
    emit layoutAboutToBeChanged();
    movePersistentIndexes(rows);
    shown_ = std::move(rows);
    filtered_ = true;
    emit layoutChanged();
}
