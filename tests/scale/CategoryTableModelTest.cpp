// The view's table model alone, over a store of its own: Qt's model tester
// watches every change while the store appends and the model sorts and
// filters, and the rows are checked against the records they must show.

#include "CategoryTableModel.h"
#include "CaseName.h"
#include "SortRows.h"
#include "TextBridge.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace sortrows;

// Every complaint of the model tester fails the test that made it.
QStringList testerComplaints;

void recordTesterComplaint(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type != QtDebugMsg && context.category && QByteArray(context.category) == "qt.modeltest")
        testerComplaints << message;
}

class TableModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage("UTF-8"); }

    void SetUp() override {
        testerComplaints.clear();
        previousHandler_ = qInstallMessageHandler(recordTesterComplaint);
        for (std::size_t i = 0; i < std::size(rows); ++i)
            store.deliv.push(delivery(int32_t(i), rows[i]));
        model = std::make_unique<CategoryTableModel>(store, 0);
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    }

    void TearDown() override {
        tester.reset();
        model.reset();
        qInstallMessageHandler(previousHandler_);
        EXPECT_TRUE(testerComplaints.isEmpty())
            << "the model tester found: " << testerComplaints.join(u'\n').toStdString();
    }

    // The records the model lists, by their cost, top to bottom.
    std::vector<int> shownIds() const {
        std::vector<int> ids;
        for (int row = 0; row < model->rowCount(); ++row)
            ids.push_back(model->index(row, costColumn).data().toInt());
        return ids;
    }

    // Appends a pending record through the store, as the add command does.
    void add(int32_t id, const Row& row) { store.pushPending(delivery(id, row)); }

    Objects store;
    std::unique_ptr<CategoryTableModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

private:
    QtMessageHandler previousHandler_ = nullptr;
};

TEST_F(TableModel, RecordsAppendedThroughTheStoreBecomeRowsAtTheEnd) {
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy counts(model.get(), &CategoryTableModel::countsChanged);
    add(7, {"аист", 1, "Tefal"});
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 7);
    EXPECT_EQ(inserted[0][2].toInt(), 7);
    EXPECT_EQ(counts.size(), 1);
    EXPECT_EQ(shownIds(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(model->recordCount(), 8u);

    // A load's runs come as one insertion.
    std::vector<std::vector<Delivery>> runs(2);
    runs[0].push_back(delivery(8, rows[0]));
    runs[1].push_back(delivery(9, rows[1]));
    runs[1].push_back(delivery(10, rows[2]));
    store.appendLoadedRuns(runs);
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(inserted[1][1].toInt(), 8);
    EXPECT_EQ(inserted[1][2].toInt(), 10);
    EXPECT_EQ(shownIds(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(runs.empty());

    // Another category's records are not this model's.
    store.pushPending(Repair(1, 1, "серый", "Утюг", "Tefal", 1, "Не греет", 2, "Низкая"));
    EXPECT_EQ(inserted.size(), 2);
    EXPECT_EQ(model->rowCount(), 11);
}

TEST_F(TableModel, RecordsAppendedBehindTheStoresBackAreTakenInAtTheNextSortOrFilter) {
    store.deliv.push(delivery(7, rows[0]));
    EXPECT_EQ(model->rowCount(), 7);
    model->sort(costColumn, Qt::DescendingOrder);
    EXPECT_EQ(shownIds(), (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}));
    store.deliv.push(delivery(8, rows[0]));
    model->setFilter(QStringLiteral("жук"));
    EXPECT_EQ(shownIds(), (std::vector<int>{7, 0, 8}));
}

struct SortCase {
    const char* what;
    int column;
    std::vector<int> ascending;
    std::vector<int> descending;
    friend void PrintTo(const SortCase& c, std::ostream* out) { *out << c.what; }
};

class TableModelSort : public TableModel, public ::testing::WithParamInterface<SortCase> {};

TEST_P(TableModelSort, SortsThroughQtsInterfaceMovingNoRecordAndNoSelection) {
    const SortCase& c = GetParam();
    QSignalSpy layouts(model.get(), &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    // What a view keeps across a sort: its current cell and its selection,
    // on records 3 and 6.
    const QPersistentModelIndex current = model->index(3, colorColumn);
    const QPersistentModelIndex selected = model->index(6, costColumn);

    for (const auto& [order, expected] : {std::pair{Qt::AscendingOrder, c.ascending},
                                          std::pair{Qt::DescendingOrder, c.descending}}) {
        model->sort(c.column, order);
        EXPECT_EQ(shownIds(), expected);
        ASSERT_EQ(model->sortColumn(), c.column);
        EXPECT_EQ(model->sortOrder(),
                  order == Qt::AscendingOrder ? SortOrder::Ascending : SortOrder::Descending);
        EXPECT_EQ(current.column(), colorColumn);
        EXPECT_EQ(model->index(current.row(), costColumn).data().toInt(), 3);
        EXPECT_EQ(model->index(selected.row(), costColumn).data().toInt(), 6);
    }
    EXPECT_EQ(layouts.size(), 2);
    EXPECT_EQ(resets.size(), 0);
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(store.deliv[i].cost, int32_t(i));

    // Asked for the order it has, the model does not sort again; a column
    // it lacks (the header's cleared arrow) keeps the rows as they are.
    model->sort(c.column, Qt::DescendingOrder);
    model->sort(-1, Qt::AscendingOrder);
    model->sort(model->columnCount(), Qt::AscendingOrder);
    EXPECT_EQ(layouts.size(), 2);
    EXPECT_EQ(shownIds(), c.descending);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, TableModelSort,
    ::testing::Values(
        // As numbers, equal keys (-3: records 1 and 3) in queue order both ways.
        SortCase{"integers", deliverytimeColumn, {5, 1, 3, 4, 0, 6, 2}, {2, 6, 0, 4, 1, 3, 5}},
        // Russian collation: «ёж» between «дом» and «енот», «Яблоко» last.
        SortCase{"Russian texts", colorColumn, {5, 3, 1, 6, 4, 0, 2}, {2, 0, 4, 1, 6, 3, 5}}),
    [](const auto& info) { return std::to_string(info.param.column); });

TEST_F(TableModel, RecordsAppendedAfterASortGoToTheEndAndEndTheSort) {
    model->sort(deliverytimeColumn, Qt::AscendingOrder);
    add(7, {"аист", -100, "Tefal"});
    EXPECT_EQ(shownIds(), (std::vector<int>{5, 1, 3, 4, 0, 6, 2, 7}));
    EXPECT_EQ(model->sortColumn(), std::nullopt);
    // The same click again sorts all of them.
    model->sort(deliverytimeColumn, Qt::AscendingOrder);
    EXPECT_EQ(shownIds(), (std::vector<int>{7, 5, 1, 3, 4, 0, 6, 2}));
}

struct FilterAppendCase {
    const char* what;
    bool sorted;
    QString filter;
    std::vector<int> before;
    std::vector<int> after; // once records 7 (Bosch) and 8 (Tefal) are added
    friend void PrintTo(const FilterAppendCase& c, std::ostream* out) { *out << c.what; }
};

class TableModelFilter : public TableModel,
                         public ::testing::WithParamInterface<FilterAppendCase> {};

TEST_P(TableModelFilter, ListsOnlyMatchingRecordsAlsoOfThoseAppended) {
    const FilterAppendCase& c = GetParam();
    if (c.sorted)
        model->sort(deliverytimeColumn, Qt::DescendingOrder);
    QSignalSpy counts(model.get(), &CategoryTableModel::countsChanged);
    model->setFilter(c.filter);
    EXPECT_EQ(counts.size(), 1);
    EXPECT_EQ(shownIds(), c.before);

    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    add(7, {"аист", -100, "Bosch"});
    add(8, {"Жёлтый", 50, "Tefal"});
    EXPECT_EQ(shownIds(), c.after);
    EXPECT_EQ(model->recordCount(), 9u);
    EXPECT_EQ(counts.size(), 3); // also for the record the filter hides
    const std::size_t added = c.after.size() - c.before.size();
    EXPECT_EQ(std::size_t(inserted.size()), added);

    // Clearing the filter lists every record, in the order of the model.
    model->setFilter({});
    EXPECT_EQ(model->rowCount(), 9);
    if (c.sorted)
        EXPECT_EQ(shownIds(), (std::vector<int>{2, 6, 0, 4, 1, 3, 5, 7, 8}));
    else
        EXPECT_EQ(shownIds(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

INSTANTIATE_TEST_SUITE_P(
    Filters, TableModelFilter,
    ::testing::Values(
        FilterAppendCase{"unsorted, one appended matches", false, "bosch", {0, 4}, {0, 4, 7}},
        FilterAppendCase{"sorted, one appended matches", true, "BOSCH", {0, 4}, {0, 4, 7}},
        FilterAppendCase{"both appended match",
                         false,
                         "холод",
                         {0, 1, 2, 3, 4, 5, 6},
                         {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        FilterAppendCase{"none appended matches", true, "ёж", {6, 1}, {6, 1}},
        FilterAppendCase{"nothing matches", false, "Samsung", {}, {}}),
    [](const auto& info) { return caseNameOfPhrase(info.param.what); });

// Records removed and restored through the store: the model says so before
// its row count changes (the tester checks every signal against the
// counts), the rows it lists are the records left, and the persistent
// indexes a view keeps stay on their records.
struct RemovalCase {
    const char* what;
    bool sorted;
    int every; // removes the records whose cost is a multiple of this
    bool expectLayoutChange;
    friend void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.what; }
};

class TableModelRemoval : public TableModel, public ::testing::WithParamInterface<RemovalCase> {
protected:
    void SetUp() override {
        TableModel::SetUp();
        for (int32_t id = 7; id < 300; ++id)
            add(id, rows[std::size_t(id) % std::size(rows)]);
    }
};

TEST_P(TableModelRemoval, RowsGoAndComeBackWithTheModelsSignalsAndTheViewsIndexes) {
    const RemovalCase& c = GetParam();
    if (c.sorted)
        model->sort(costColumn, Qt::DescendingOrder);
    const std::vector<int> all = shownIds();
    std::vector<std::size_t> removed;
    std::vector<int> left;
    for (int id : all) {
        if (id % c.every == 0)
            removed.push_back(std::size_t(id));
        else
            left.push_back(id);
    }
    // A view's current cell on a record that stays, one on a record that goes.
    const QPersistentModelIndex stays =
        model->index(int(std::find(all.begin(), all.end(), 1) - all.begin()), colorColumn);
    const QPersistentModelIndex goes = model->index(
        int(std::find(all.begin(), all.end(), int(removed.back())) - all.begin()), colorColumn);
    ASSERT_TRUE(goes.isValid());
    QSignalSpy layouts(model.get(), &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy removals(model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy insertions(model.get(), &QAbstractItemModel::rowsInserted);

    store.removeRecords(0, removed);
    EXPECT_EQ(shownIds(), left);
    EXPECT_EQ(model->recordCount(), left.size());
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(layouts.size(), c.expectLayoutChange ? 1 : 0);
    EXPECT_EQ(removals.isEmpty(), c.expectLayoutChange);
    ASSERT_TRUE(stays.isValid());
    EXPECT_EQ(model->index(stays.row(), costColumn).data().toInt(), 1);
    EXPECT_FALSE(goes.isValid());

    store.restoreRecords(0, removed);
    EXPECT_EQ(shownIds(), all);
    EXPECT_EQ(model->recordCount(), all.size());
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(layouts.size(), c.expectLayoutChange ? 2 : 0);
    EXPECT_EQ(insertions.isEmpty(), c.expectLayoutChange);
    EXPECT_EQ(model->index(stays.row(), costColumn).data().toInt(), 1);

    // A model made while records are removed lists the others.
    store.removeRecords(0, removed);
    CategoryTableModel fresh(store, 0);
    EXPECT_EQ(fresh.rowCount(), int(left.size()));
    EXPECT_EQ(fresh.recordCount(), left.size());
}

INSTANTIATE_TEST_SUITE_P(Runs, TableModelRemoval,
                         ::testing::Values(RemovalCase{"a_few_runs", false, 50, false},
                                           RemovalCase{"a_few_runs_sorted", true, 50, false},
                                           RemovalCase{"the_first_record", false, 1000, false},
                                           RemovalCase{"many_runs", false, 3, true},
                                           RemovalCase{"many_runs_sorted", true, 3, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(TableModel, ASortThatFailsEndsItsLayoutChangeAndLeavesTheRows) {
    model->sort(colorColumn, Qt::AscendingOrder);
    QSignalSpy aboutToChange(model.get(), &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy changed(model.get(), &QAbstractItemModel::layoutChanged);
    EXPECT_THROW(model->sortBy(model->columnCount(), SortOrder::Descending), std::out_of_range);
    EXPECT_EQ(aboutToChange.size(), 1);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(shownIds(), (std::vector<int>{5, 3, 1, 6, 4, 0, 2}));
    EXPECT_EQ(model->sortColumn(), colorColumn);
}

TEST_F(TableModel, ACopyOfTheStoreTellsNotTheModelsOfTheOriginal) {
    Objects copy = store;
    copy.pushPending(delivery(7, rows[0]));
    EXPECT_EQ(model->rowCount(), 7);
    store.pushPending(delivery(7, rows[0]));
    EXPECT_EQ(model->rowCount(), 8);
}

TEST(StoreEvents, ThePendingCountFollowsAddsAndSaves) {
    Objects store;
    QSignalSpy pending(&store.events(), &StoreEvents::pendingChanged);
    store.pushPending(Delivery());
    store.pushPending(Repair());
    store.pushPending(Repair());
    store.markSaved(5, 1);
    store.markSaved(5, 0); // nothing changed: nothing told
    store.markSaved(0, 3);
    std::vector<std::size_t> counts;
    for (const QList<QVariant>& signal : pending)
        counts.push_back(signal[0].value<std::size_t>());
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 3, 2, 1}));
    EXPECT_EQ(store.pendingCount(), 1u);
}

} // namespace
