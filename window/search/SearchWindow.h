#pragma once

#include "OutputCommands.h"
#include "RecordSearch.h"

#include <QDialog>
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

class Objects;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// «Найти во всех категориях»: one text, searched for in every record of the
// six categories (RecordSearch.h). The finds come in as they are found,
// grouped by category with their counts, each with its row and its fields;
// a double click or Return on one shows the record in its category. The
// search is one of the window's commands, run as its background job
// through `host`: the window is busy and the store unchanged meanwhile.
// «Отмена» stops it, keeping what was found.
class SearchWindow : public QDialog {
    Q_OBJECT
public:
    // Each category lists at most this many of its finds; the count says
    // how many there are in all.
    static constexpr int listedPerCategory = 1000;

    SearchWindow(QWidget* parent, const Objects& store, OutputHost host);
    ~SearchWindow() override;

    // Searches for `text`, as «Найти» does with the text typed.
    void search(const QString& text);
    void cancel();
    bool isSearching() const { return searching; }
    QTreeWidget* results() const { return tree; }

signals:
    // The operator chose a record: show it in its category.
    void recordChosen(int category, std::size_t position);
    // A search has ended, found everything, was cancelled or failed.
    void searchEnded();

private:
    // The constructor's steps.
    void makeControls();
    void layOut();
    void connectControls();
    // A search's start on the window's thread: the list emptied, the
    // counts at zero, «Найти» off and «Отмена» on.
    void begin(const QString& wanted);
    // The background job that searches and hands its finds to this window.
    OutputJob searchJob(const QString& wanted);
    void takeBatch(const SearchBatch& batch);
    void finish(bool cancelled, std::size_t found);
    void showSummary();
    void choose(QTreeWidgetItem* item);
    int rowNumber(int category, std::size_t position);

    const Objects& store;
    OutputHost host;
    QLineEdit* text = nullptr;
    QPushButton* findButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QLabel* summary = nullptr;
    QTreeWidget* tree = nullptr;
    std::array<QTreeWidgetItem*, 6> groups{};
    std::array<std::size_t, 6> counts{};
    // For the rows' numbers: how many removed records lie before the last
    // position listed, per category (the view does not list them).
    std::array<std::size_t, 6> removedBefore{};
    std::array<std::size_t, 6> countedUpTo{};
    bool searching = false;
    QString searched;
    // The stop of the running search, shared with its work.
    std::shared_ptr<std::atomic<bool>> stop;
};

// Ctrl+Shift+F on `form`, and in `menuHolder`'s context menu: opens the
// search window (one per window), its text selected. `show` shows a chosen
// record in its category.
SearchWindow* installSearchCommand(QWidget& form, QWidget* menuHolder, const Objects& store,
                                   OutputHost host, std::function<void(int, std::size_t)> show);
