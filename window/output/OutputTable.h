#pragma once

#include "Categories.h"
#include "ThreadPool.h"
#include "WorkControl.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

class CategoryTableModel;
class Objects;
class QItemSelection;

// The records an output takes from the view: some of its rows, in the
// view's order, and some of its columns. The rows are taken as the queue
// positions they show when the table is made, so that a sort or a filter of
// the view meanwhile changes nothing here; the cells are read from the
// store's records, as the grid shows them, only when asked for. A million
// rows cost their positions and nothing else. Reading is const and safe
// from worker threads while the store holds still (the window's busy state
// keeps loads, saves and additions out while an output runs).
class OutputTable {
public:
    // Every row and every column the model shows; `store` is the model's.
    OutputTable(const Objects& store, const CategoryTableModel& model);
    // The rows and columns of `selection`: its rows in view order, and its
    // columns in layout order. A cell inside those rows and columns that
    // the selection leaves out is still taken, as a spreadsheet copies the
    // rectangle around a selection.
    OutputTable(const Objects& store, const CategoryTableModel& model,
                const QItemSelection& selection);

    int rowCount() const { return int(positions_.size()); }
    int columnCount() const { return int(columns_.size()); }
    int category() const { return category_; }

    QString caption(int column) const { return captions_[modelColumn(column)]; }
    FieldKind kind(int column) const { return kinds_[std::size_t(modelColumn(column))]; }
    // The cell as the grid shows it.
    QString text(int row, int column) const {
        return access_.text(store_, position(row), modelColumn(column));
    }
    // The value of a cell of an integer column, without making its text.
    std::int32_t integer(int row, int column) const {
        return access_.integer(store_, position(row), modelColumn(column));
    }
    // The bytes a cell of a text column holds, in the narrow code page
    // (textbridge::narrowIsUtf8 says whether that is UTF-8). They stay
    // while the store holds still.
    const std::string& narrow(int row, int column) const {
        return access_.narrow(store_, position(row), modelColumn(column));
    }
    // The rows' queue positions in the queue's order, and the value of an
    // integer column at one of them: for results that do not depend on the
    // rows' order, read several times faster in the order the records lie
    // in memory than in a sorted one.
    std::vector<std::size_t> positionsInQueueOrder() const;
    std::int32_t integerAt(std::size_t position, int column) const {
        return access_.integer(store_, position, modelColumn(column));
    }
    // The cell of a text column as UTF-8: the record's own bytes where the
    // narrow code page is UTF-8 (as the file formats want them), else the
    // grid's text converted into `scratch`.
    const std::string& utf8(int row, int column, std::string& scratch) const;
    // The model's column that `column` reads.
    int modelColumn(int column) const { return columns_[std::size_t(column)]; }

    // How a category's cells are read, chosen once per table.
    struct CellAccess {
        QString (*text)(const Objects&, std::size_t position, int column);
        std::int32_t (*integer)(const Objects&, std::size_t position, int column);
        const std::string& (*narrow)(const Objects&, std::size_t position, int column);
    };

private:
    OutputTable(const Objects& store, int category);
    std::size_t position(int row) const { return positions_[std::size_t(row)]; }

    const Objects& store_;
    int category_;
    bool narrowIsUtf8_;
    CellAccess access_;
    QStringList captions_;
    std::vector<FieldKind> kinds_;       // per model column
    std::vector<std::size_t> positions_; // the queue position of each row
    std::vector<int> columns_;
};

class ProgressMeter;

// Tells a long output's control how far it got, every few thousand rows, and
// throws WorkCancelled once it is cancelled. Without a control it does
// nothing, for outputs too short to need it.
class RowProgress {
public:
    RowProgress(const WorkControl* control, int rows);
    ~RowProgress();
    RowProgress(const RowProgress&) = delete;
    RowProgress& operator=(const RowProgress&) = delete;

    void at(int row) {
        if (meter_ && (row & 4095) == 0)
            report(row);
    }
    void done();

private:
    void report(int row);

    ProgressMeter* meter_ = nullptr;
    int rows_;
};

// Of the runs' failures (empty where a run ended well), rethrows the first
// that a run met itself, else a cancel, else returns: a run's own failure,
// not the cancel it caused in the others.
void rethrowRunFailure(const std::vector<std::exception_ptr>& failures);

// Runs fn(part, first, last, at) over the rows 0 to `rows` cut into a few
// runs, one thread each (the calling thread takes the first), and returns
// the parts in row order. fn calls at(row) for each row: on the first run
// it reports the share done (all runs are alike in length and cost), on
// every run it throws WorkCancelled once any run is cancelled or has
// failed. Once every run has ended, rethrows a run's failure, or else the
// cancel.
template <class Part, class Fn>
std::vector<Part> inRowRuns(int rows, const WorkControl* control, const Fn& fn) {
    constexpr int rowsPerRunAtLeast = 16384;
    // No more runs than the CPUs the process may use (taskset included).
    const int threads = int(allowedCpuCount());
    const int runs = std::clamp(rows / rowsPerRunAtLeast, 1, std::min(threads, 16));
    std::vector<Part> parts(static_cast<std::size_t>(runs));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(runs));
    std::atomic<bool> stopping{false};
    auto bounds = [&](int run) {
        return std::pair{int(qint64(rows) * run / runs), int(qint64(rows) * (run + 1) / runs)};
    };
    auto runOn = [&](int run, auto&& at) {
        try {
            const auto [first, last] = bounds(run);
            fn(parts[std::size_t(run)], first, last, at);
        } catch (...) {
            failures[std::size_t(run)] = std::current_exception();
            stopping = true;
        }
    };
    {
        std::vector<std::jthread> others;
        for (int run = 1; run < runs; ++run) {
            others.emplace_back([&, run] {
                runOn(run, [&](int row) {
                    if ((row & 4095) == 0 && stopping)
                        throw WorkCancelled();
                });
            });
        }
        const int first = bounds(0).first;
        RowProgress progress(control, bounds(0).second - first);
        runOn(0, [&](int row) {
            progress.at(row - first);
            if ((row & 4095) == 0 && stopping)
                throw WorkCancelled();
        });
        if (!failures[0]) {
            try {
                progress.done();
            } catch (...) {
                failures[0] = std::current_exception();
                stopping = true;
            }
        }
    }
    rethrowRunFailure(failures);
    return parts;
}
