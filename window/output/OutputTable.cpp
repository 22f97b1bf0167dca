/*
 * Fixes an output's rows as queue positions and its columns as model columns, then reads cells
 * from the store on demand through function pointers chosen by category. Both public constructors
 * delegate to a private one that sets up the readers, and then fill in the rows and columns. The
 * rest serves outputs cut into row runs: reporting progress, turning a cancel into an exception,
 * and choosing which run's failure to rethrow.
 */
#include "OutputTable.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"
#include "CategoryTableModel.h"
#include "Objects.h"
#include "TextBridge.h"
#include "WorkControl.h"

#include <QItemSelection>
#include <algorithm>
#include <numeric>

namespace {

template <class Leaf> const Leaf& recordAt(const Objects& store, std::size_t position) {
    return store.queue<Leaf>()[position];
}

// The lambdas capture nothing, so they convert to the plain function pointers of CellAccess, one
// set per record type. The integer and text readers apply the field's member pointer without
// checking the column's kind; callers must pick the one that fits.
template <class Leaf> OutputTable::CellAccess accessOf() {
    return {
        [](const Objects& store, std::size_t position, int column) {
            return cellText(recordAt<Leaf>(store, position), column);
        },
        [](const Objects& store, std::size_t position, int column) {
            return recordAt<Leaf>(store, position).*
                   CategoryTraits<Leaf>::fields[std::size_t(column)].integer;
        },
        [](const Objects& store, std::size_t position, int column) -> const std::string& {
            return recordAt<Leaf>(store, position).*
                   CategoryTraits<Leaf>::fields[std::size_t(column)].text;
        },
    };
}

} // namespace

// Leaves positions and columns empty for the delegating constructor to fill. The store is held by
// reference, so it must outlive the table.
OutputTable::OutputTable(const Objects& store, int category)
    : store_(store), category_(category), narrowIsUtf8_(textbridge::narrowIsUtf8()),
      access_(visitCategory(category,
                            []<class Leaf>(std::type_identity<Leaf>) { return accessOf<Leaf>(); })),
      captions_(columnCaptions(category)), kinds_(columnKinds(category)) {}

OutputTable::OutputTable(const Objects& store, const CategoryTableModel& model)
    : OutputTable(store, model.category()) {
    const int rows = model.rowCount();
    positions_.resize(std::size_t(rows));
    for (int row = 0; row < rows; ++row)
        positions_[std::size_t(row)] = model.positionOfRow(row);
    columns_.resize(std::size_t(model.columnCount()));
    // Every column is taken, so output column n is model column n.
    std::iota(columns_.begin(), columns_.end(), 0);
}

OutputTable::OutputTable(const Objects& store, const CategoryTableModel& model,
                         const QItemSelection& selection)
    : OutputTable(store, model.category()) {
    const int columns = model.columnCount();
    std::vector<int> rows;
    // Flags rather than a list: a column met in several ranges is taken once, and reading the
    // flags from left to right gives layout order.
    std::vector<bool> takesColumn(std::size_t(std::max(columns, 0)));
    for (const QItemSelectionRange& range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
        for (int column = range.left(); column <= range.right() && column < columns; ++column)
            takesColumn[std::size_t(column)] = true;
    }
    // Ranges come in no set order and may share rows: rows 3 to 5 and 2 to 4 give 3, 4, 5, 2, 3,
    // 4, which becomes 2, 3, 4, 5.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    positions_.reserve(rows.size());
    for (int row : rows)
        positions_.push_back(model.positionOfRow(row));
    for (int column = 0; column < columns; ++column) {
        if (takesColumn[std::size_t(column)])
            columns_.push_back(column);
    }
}

std::vector<std::size_t> OutputTable::positionsInQueueOrder() const {
    // An empty table counts as sorted and returns here, so the maximum below always has an element
    // to point to.
    if (std::is_sorted(positions_.begin(), positions_.end()))
        return positions_;
    // Each row shows another record: marking them and reading the marks in
    // order sorts them in two passes.
    const std::size_t end = *std::max_element(positions_.begin(), positions_.end()) + 1;
    // One byte per position up to the highest shown: positions 7, 2, 5 make 8 marks and come out
    // as 2, 5, 7.
    std::vector<char> shown(end, 0);
    for (const std::size_t position : positions_)
        shown[position] = 1;
    std::vector<std::size_t> sorted;
    sorted.reserve(positions_.size());
    for (std::size_t position = 0; position < end; ++position) {
        if (shown[position])
            sorted.push_back(position);
    }
    return sorted;
}

// The result refers either to the record's own bytes or to `scratch`, so it holds only until the
// store changes or `scratch` is reused.
const std::string& OutputTable::utf8(int row, int column, std::string& scratch) const {
    const std::string& bytes = narrow(row, column);
    // Bytes that are not plain UTF-8 (which no record should hold) go the
    // long way, as the grid shows them, rather than break the file.
    if (narrowIsUtf8_ && textbridge::isRoundTripUtf8(bytes))
        return bytes;
    scratch = text(row, column).toStdString();
    return scratch;
}

RowProgress::RowProgress(const WorkControl* control, int rows)
    : meter_(control ? new ProgressMeter(*control) : nullptr), rows_(rows) {}

RowProgress::~RowProgress() { delete meter_; }

// Needs a meter, which at() checks first. Row 4096 of 16384 reports 0.25; the cast keeps the
// division from truncating to 0.
void RowProgress::report(int row) {
    if (!meter_->report(rows_ > 0 ? double(row) / rows_ : 0) || meter_->cancelled())
        throw WorkCancelled();
}

// Reports the full share and checks once more, so a cancel that comes after the last checked row
// still ends the output as cancelled.
void RowProgress::done() {
    if (meter_ && (!meter_->report(1, true) || meter_->cancelled()))
        throw WorkCancelled();
}

void rethrowRunFailure(const std::vector<std::exception_ptr>& failures) {
    std::exception_ptr cancel;
    for (const std::exception_ptr& failure : failures) {
        if (!failure)
            continue;
        // Only WorkCancelled is caught, so any other exception leaves the function from here. With
        // a cancel in run 0 and a write error in run 2, the cancel is set aside and the write
        // error reaches the caller.
        try {
            std::rethrow_exception(failure);
        } catch (const WorkCancelled&) {
            cancel = failure;
        }
    }
    if (cancel)
        std::rethrow_exception(cancel);
}
