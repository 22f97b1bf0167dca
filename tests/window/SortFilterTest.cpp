// Sorting the view by a click on a column's caption and filtering it by the
// text field above the counts, as the operator does them.
#include "FormFixture.h"
#include "SortRows.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <gmock/gmock.h>

namespace {

using namespace sortrows;

// Gives the view seven delivery records whose cost is their own index, so the cost column serves
// as a record's identity and shownIds can tell which records are shown and in what order. The
// helpers click and type through the real widgets and read back what the view, its header and the
// count label show.
class SortFilter : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        // push() puts the records in the store without making them pending, unlike pushPending().
        // The tests for the modified mark and the saved file rely on that.
        for (std::size_t i = 0; i < rowCount; ++i)
            store.deliv.push(delivery(int32_t(i), rows[i]));
        press("button1");
    }

    QHeaderView* header() const { return view()->horizontalHeader(); }
    QLineEdit* filterField() const { return control<QLineEdit>("textBox1"); }
    QString countLabel() const { return control<QLabel>("label1")->text(); }

    // The middle of the section is clicked because near its edge the header may take the press for
    // resizing. A section at 100 that is 80 wide is hit at 140. The viewport position already
    // allows for sideways scrolling.
    void clickCaption(int column) {
        QHeaderView* h = header();
        const QPoint middle(h->sectionViewportPosition(column) + h->sectionSize(column) / 2,
                            h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
    }

    // The records the view lists, by their cost, top to bottom.
    std::vector<int> shownIds() const {
        // toInt() yields 0 for a missing or unreadable cell, which would look like record 0.
        std::vector<int> ids;
        for (const QStringList& row : viewRows())
            ids.push_back(row.value(costColumn).toInt());
        return ids;
    }

    // Types into the filter field key by key, and waits for the view to
    // follow, as it does a moment after the last key.
    void typeFilter(const QString& text) {
        // Old text is selected and deleted by key, so an empty argument clears the filter. The
        // field's text is checked before the wait, to tell a lost key from a view that does not
        // follow.
        QLineEdit* field = filterField();
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
        }
        EXPECT_EQ(field->text(), text);
        // The model's own filter is polled, not the rows, since a new filter may leave the same
        // rows in view. After 5 seconds the wait gives up and the check fails.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->data->filter() == text; }, 5000))
            << "the view did not take the filter " << text.toStdString();
    }

    // A copy of the widths as they are now, so that a test can compare them before and after a
    // sort.
    std::vector<int> sectionWidths() const {
        std::vector<int> widths;
        widths.reserve(std::size_t(header()->count()));
        for (int c = 0; c < header()->count(); ++c)
            widths.push_back(header()->sectionSize(c));
        return widths;
    }

    // A section of -1, or one beyond the last column, means that no arrow is shown; both come back
    // as nullopt, so the tests need not know which one the header uses.
    std::optional<std::pair<int, Qt::SortOrder>> indicator() const {
        if (header()->sortIndicatorSection() < 0 ||
            header()->sortIndicatorSection() >= header()->count())
            return std::nullopt;
        return std::pair{header()->sortIndicatorSection(), header()->sortIndicatorOrder()};
    }
};

struct SortCase {
    const char* what;
    int column;
    std::vector<int> ascending;
    // Not simply ascending reversed, because equal keys keep their queue order both ways. For the
    // integers, records 1 and 3 tie, so the list ends 1, 3, 5 where a mirror image would end 3, 1,
    // 5.
    std::vector<int> descending;
    friend void PrintTo(const SortCase& c, std::ostream* out) { *out << c.what; }
};

class SortByCaption : public SortFilter, public ::testing::WithParamInterface<SortCase> {};

TEST_P(SortByCaption, SortsUpThenDownLeavingTheQueueAlone) {
    const SortCase& c = GetParam();
    // Queue order and no arrow are the starting point; without this check a view that was already
    // sorted could pass the first click.
    EXPECT_EQ(shownIds(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(indicator(), std::nullopt);
    const std::vector<int> widths = sectionWidths();

    clickCaption(c.column);
    EXPECT_EQ(shownIds(), c.ascending);
    EXPECT_EQ(indicator(), std::pair(c.column, Qt::AscendingOrder));
    // The columns keep the widths they were spread to.
    EXPECT_EQ(sectionWidths(), widths);
    // A click on a caption sorts; it does not select the column.
    EXPECT_FALSE(view()->selectionModel()->hasSelection());

    clickCaption(c.column);
    EXPECT_EQ(shownIds(), c.descending);
    EXPECT_EQ(indicator(), std::pair(c.column, Qt::DescendingOrder));

    // The third click goes back to ascending, not to the unsorted queue.
    clickCaption(c.column);
    EXPECT_EQ(shownIds(), c.ascending);

    // The busy pointer of each sort is gone again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Only the view changed.
    for (std::size_t i = 0; i < rowCount; ++i)
        EXPECT_EQ(store.deliv[i].cost, int32_t(i));
    EXPECT_EQ(countLabel(), "С доставкой\nЗаписей: 7");
}

INSTANTIATE_TEST_SUITE_P(
    Columns, SortByCaption,
    ::testing::Values(
        // As numbers: -20 before -3, 100 last (as text it would be first of the positives).
        // Equal keys (-3: records 1 and 3) keep their queue order both ways.
        SortCase{"integers", deliverytimeColumn, {5, 1, 3, 4, 0, 6, 2}, {2, 6, 0, 4, 1, 3, 5}},
        // Russian collation: ё sorts with е, so «ёж» comes after «дом» and
        // before «енот»; capitals sort with their small letters, so «Яблоко»
        // is last. The two «ёж» keep their queue order both ways.
        SortCase{"Russian texts", colorColumn, {5, 3, 1, 6, 4, 0, 2}, {2, 0, 4, 1, 6, 3, 5}},
        SortCase{"the first column", costColumn, {0, 1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1, 0}}),
    [](const auto& info) { return std::to_string(info.param.column); });

// Two clicks leave the colour column descending. The click on another column must not take over
// that direction, and the category button must drop both the column and the arrow.
TEST_F(SortFilter, AnotherColumnStartsAscendingAndACategoryButtonStartsUnsorted) {
    clickCaption(colorColumn);
    clickCaption(colorColumn);
    clickCaption(deliverytimeColumn);
    EXPECT_EQ(shownIds(), (std::vector<int>{5, 1, 3, 4, 0, 6, 2}));
    EXPECT_EQ(indicator(), std::pair(deliverytimeColumn, Qt::AscendingOrder));

    press("button1");
    EXPECT_EQ(shownIds(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(indicator(), std::nullopt);
    // And the first click on the column sorted before sorts it up.
    clickCaption(deliverytimeColumn);
    EXPECT_EQ(shownIds(), (std::vector<int>{5, 1, 3, 4, 0, 6, 2}));
    EXPECT_EQ(indicator(), std::pair(deliverytimeColumn, Qt::AscendingOrder));
}

// Costs run down from rowCount to 1, the reverse of an ascending sort: with seven records the
// first cell is 7 in queue order and would be 1 if the view sorted by cost on its own. The form is
// built here without the fixture, so no earlier click can have set an arrow.
TEST(SortFilterStart, AFreshViewListsTheQueueOrderWithNoArrow) {
    Objects store;
    for (std::size_t i = 0; i < rowCount; ++i)
        store.deliv.push(Delivery(int32_t(rowCount - i), 1, "c", "n", "m", 1, 1, 1, 1));
    DevicleForm::MyForm form(store);
    EXPECT_EQ(
        form.findChild<QTableView*>("dataGridView1")->horizontalHeader()->sortIndicatorSection(),
        -1);
    QMetaObject::invokeMethod(form.findChild<QPushButton*>("button1"), "click");
    ASSERT_NE(form.data, nullptr);
    EXPECT_EQ(form.data->sortColumn(), std::nullopt);
    EXPECT_EQ(form.data->index(0, costColumn).data().toInt(), int(rowCount));
}

TEST_F(SortFilter, TheCurrentCellAndTheSelectionStayOnTheirRecordsThroughASort) {
    // Record 4 («енот») is the current cell, records 1 and 5 are selected.
    view()->setCurrentIndex(view()->model()->index(4, colorColumn));
    QItemSelectionModel* selection = view()->selectionModel();
    // select() changes the selection but not the current index. ClearAndSelect drops whatever
    // setCurrentIndex selected, so the current record 4 stays outside the selection and the two
    // can be followed separately.
    selection->select(view()->model()->index(1, costColumn),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->select(view()->model()->index(5, costColumn),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // The first click sorts up and the second down. Record 4 moves from row 4 to row 3, while
    // records 1 and 5 go to rows 1 and 0 and then to rows 4 and 6, so a selection kept by row
    // number would fail.
    for (int click = 0; click < 2; ++click) {
        clickCaption(deliverytimeColumn);
        const QModelIndex current = view()->currentIndex();
        EXPECT_EQ(current.column(), colorColumn);
        EXPECT_EQ(current.data().toString(), "енот");
        std::vector<int> selectedIds;
        for (const QModelIndex& row : selection->selectedRows(costColumn))
            selectedIds.push_back(row.data().toInt());
        // The order of selectedRows() is not something to rely on, so the ids are sorted before
        // they are compared.
        std::sort(selectedIds.begin(), selectedIds.end());
        EXPECT_EQ(selectedIds, (std::vector<int>{1, 5}));
    }
}

// What the window shows follows the store, also when no command of the
// window changed it (a restore, another part of the program).
TEST_F(SortFilter, TheCountsAndTheCaptionFollowTheStoreWithoutACommand) {
    // The fixture's seven records are not pending, so the window starts unmodified.
    EXPECT_FALSE(form->isWindowModified());
    store.pushPending(Delivery(7, 1, "аист", "Утюг", "Bosch", 1, 1, 1, 1));
    EXPECT_EQ(countLabel(), "С доставкой\nЗаписей: 8");
    EXPECT_EQ(shownIds().back(), 7);
    EXPECT_TRUE(form->isWindowModified());
    // Qt replaces [*] in a title with its modified mark when isWindowModified() is true; without
    // it in the title the mark would have no place.
    EXPECT_THAT(form->windowTitle().toStdString(), ::testing::HasSubstr("[*]"));

    // Records 0 and 4 and the newly added 7 are Bosch, 3 of 8.
    typeFilter("Bosch");
    EXPECT_EQ(countLabel(), "С доставкой\n3 из 8");
    // A Tefal record does not pass the filter, so the total grows to 9 while the shown count stays
    // at 3.
    store.pushPending(Delivery(8, 1, "аист", "Утюг", "Tefal", 1, 1, 1, 1));
    EXPECT_EQ(countLabel(), "С доставкой\n3 из 9");
    // Another category's record changes only the caption's mark.
    store.pushPending(Repair(20, 1, "серый", "Утюг", "Bosch", 1, "Не греет", 2, "Низкая"));
    EXPECT_EQ(countLabel(), "С доставкой\n3 из 9");

    // This covers the two delivery records, but the repair record is still pending in category 5.
    // The mark goes only with the next call, when nothing is left to save in either category.
    store.markSaved(0, 2);
    EXPECT_TRUE(form->isWindowModified());
    store.markSaved(5, 1);
    EXPECT_FALSE(form->isWindowModified());
}

TEST_F(SortFilter, RecordsAddedAfterASortFollowTheSortedOnesUntilTheNextClick) {
    clickCaption(deliverytimeColumn);
    press("button12");
    // A delivery time of -100 is below that of each record already there, so the next ascending
    // sort must move this record from the last row to the first.
    typeRow({"7", "1", "аист", "Утюг", "Tefal", "1", "1", "1", "-100"});
    press("button72");
    ASSERT_EQ(store.deliv.size(), 8u);

    // The new record shows at the end; the rows are no longer all in the
    // column's order, so the header shows no arrow.
    EXPECT_EQ(shownIds(), (std::vector<int>{5, 1, 3, 4, 0, 6, 2, 7}));
    EXPECT_EQ(indicator(), std::nullopt);
    EXPECT_EQ(countLabel(), "С доставкой\nЗаписей: 8");

    // With no arrow in the header, a click on the same column starts ascending again; had the old
    // sort still counted, it would have turned to descending.
    clickCaption(deliverytimeColumn);
    EXPECT_EQ(shownIds(), (std::vector<int>{7, 5, 1, 3, 4, 0, 6, 2}));
    EXPECT_EQ(indicator(), std::pair(deliverytimeColumn, Qt::AscendingOrder));
}

// Record 8 («я») is entered before record 9 («а»). Sorting by colour puts 9 first in the view, yet
// the file must list 8 and then 9, the order of entry.
TEST_F(SortFilter, SortingNeverReordersTheFile) {
    press("button12");
    typeRow({"8", "1", "я", "Утюг", "Tefal", "1", "1", "1", "2"});
    press("button72");
    typeRow({"9", "1", "а", "Утюг", "Tefal", "1", "1", "1", "1"});
    press("button72");
    // Just the two typed records are pending, which is why the file below holds two lines and none
    // of the fixture's seven.
    ASSERT_EQ(store.pendingCount(), 2u);
    press("button1");
    clickCaption(colorColumn);
    EXPECT_EQ(shownIds().front(), 9);

    press("button8");
    EXPECT_EQ(readFile("Delivery.txt"), "8;1;я;Утюг;Tefal;1;1;1;2;\r\n"
                                        "9;1;а;Утюг;Tefal;1;1;1;1;\r\n");
}

// One filter text and the costs of the records it should leave in view; the view is unsorted in
// these cases.
struct FilterCase {
    const char* what;
    QString typed;
    std::vector<int> shown; // in queue order
};

// Must stand in the same namespace as FilterCase, where GoogleTest finds it by argument-dependent
// lookup and prints the case's name instead of its bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.what; }

class FilterByText : public SortFilter, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterByText, ListsTheRecordsWithACellContainingTheText) {
    const FilterCase& c = GetParam();
    typeFilter(c.typed);
    EXPECT_EQ(shownIds(), c.shown);
    // The label has the shown and the total count, so two finds read «2 из 7» and none reads «0 из
    // 7».
    EXPECT_EQ(countLabel(), QStringLiteral("С доставкой\n%1 из 7").arg(c.shown.size()));
    EXPECT_THAT(control<QLabel>("label1")->toolTip().toStdString(),
                ::testing::HasSubstr(c.typed.toStdString()));

    // Clearing the field must bring back the full list and also the label's other wording, without
    // «из».
    typeFilter({});
    EXPECT_EQ(shownIds().size(), rowCount);
    EXPECT_EQ(countLabel(), "С доставкой\nЗаписей: 7");
}

// Case and the difference between «ё» and «е» are ignored in the typed text and in the cells
// alike, so «еж» finds «ёж» and «ёнот» finds «енот». Integer cells match by their text: «-3» finds
// records 1 and 3.
INSTANTIATE_TEST_SUITE_P(
    Texts, FilterByText,
    ::testing::Values(FilterCase{"capitals find small letters", "ЁЖ", {1, 6}},
                      FilterCase{"small letters find capitals", "ёлка", {6}},
                      FilterCase{"part of a word, any case", "тЛаН", {2, 3}},
                      FilterCase{"е finds ё", "еж", {1, 6}}, FilterCase{"Е finds Ё", "ЕЛК", {6}},
                      FilterCase{"ё finds е", "ёнот", {4}},
                      FilterCase{"an integer cell", "-3", {1, 3}},
                      FilterCase{"a column every record shares", "холод", {0, 1, 2, 3, 4, 5, 6}},
                      FilterCase{"Latin letters", "BOSCH", {0, 4}},
                      FilterCase{"nothing matches", "Samsung", {}}),
    [](const auto& info) { return caseNameOfPhrase(info.param.what); });

// The filtered list keeps the places of the sorted one: ascending is 5, 1, 3, 4, 0, 6, 2, so «ёж»
// leaves 1, 6, and the next click turns that to 6, 1. The change of direction must also hold for
// the hidden records, which the emptied filter shows in descending order.
TEST_F(SortFilter, TheFilterKeepsTheSortAndTheSortKeepsTheFilter) {
    clickCaption(deliverytimeColumn);
    typeFilter("ёж");
    EXPECT_EQ(shownIds(), (std::vector<int>{1, 6}));
    clickCaption(deliverytimeColumn);
    EXPECT_EQ(shownIds(), (std::vector<int>{6, 1}));
    EXPECT_EQ(countLabel(), "С доставкой\n2 из 7");
    typeFilter("");
    EXPECT_EQ(shownIds(), (std::vector<int>{2, 6, 0, 4, 1, 3, 5}));
}

TEST_F(SortFilter, TypingOnNarrowsTheListAndDeletingWidensItAgain) {
    // Two clicks leave the view descending, 2, 6, 0, 4, 1, 3, 5, and the filtered lists below
    // follow that order.
    clickCaption(deliverytimeColumn);
    clickCaption(deliverytimeColumn);
    // «ё» finds «енот» too.
    typeFilter("ё");
    EXPECT_EQ(shownIds(), (std::vector<int>{6, 4, 1}));
    typeFilter("ёл");
    EXPECT_EQ(shownIds(), (std::vector<int>{6}));
    // Going back from «ёл» to «ё» has to bring back records 4 and 1, which a search among the rows
    // still shown would miss.
    typeFilter("ё");
    EXPECT_EQ(shownIds(), (std::vector<int>{6, 4, 1}));
    typeFilter("ЁЖ");
    EXPECT_EQ(shownIds(), (std::vector<int>{6, 1}));
    typeFilter("ёжи");
    EXPECT_TRUE(shownIds().empty());
    // From an empty list to a text that is no continuation of the last one: the whole category has
    // to be looked through again.
    typeFilter("Bosch");
    EXPECT_EQ(shownIds(), (std::vector<int>{0, 4}));
}

// The rows are read right after Return with no wait in between, so the filter has to be applied
// while the key is being handled, not after the short delay that follows ordinary typing.
TEST_F(SortFilter, ReturnFiltersAtOnce) {
    QLineEdit* field = filterField();
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field, "Indesit");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(shownIds(), (std::vector<int>{1, 5}));
}

TEST_F(SortFilter, TheFilterStaysForTheNextCategoryAndForNewRecords) {
    EXPECT_EQ(filterField()->placeholderText(), "Фильтр");
    typeFilter("Tefal");
    // None of the fixture's records is a Tefal, so whatever appears later comes from the records
    // added below.
    EXPECT_TRUE(shownIds().empty());

    press("button12");
    typeRow({"10", "1", "белый", "Утюг", "Tefal", "1", "1", "1", "1"});
    press("button72");
    typeRow({"11", "1", "белый", "Утюг", "Bosch", "1", "1", "1", "1"});
    press("button72");
    // Record 10 passes the filter and record 11, a Bosch, does not. Both are in the store, hence 1
    // of 7 + 2 = 9.
    EXPECT_EQ(shownIds(), (std::vector<int>{10}));
    EXPECT_EQ(countLabel(), "С доставкой\n1 из 9");

    store.rep.push(Repair(20, 1, "серый", "Утюг", "Tefal", 1, "Не греет", 2, "Низкая"));
    store.rep.push(Repair(21, 1, "серый", "Утюг", "Philips", 1, "Не греет", 2, "Низкая"));
    // Changing the category keeps the filter: of the two repair records only the Tefal one, 20, is
    // listed.
    press("button6");
    EXPECT_EQ(form->data->filter(), "Tefal");
    EXPECT_EQ(shownIds(), (std::vector<int>{20}));
    EXPECT_EQ(countLabel(), "На ремонт\n1 из 2");
}

TEST_F(SortFilter, CtrlFGoesToTheFilterFromTheOtherTab) {
    // Starting from the second tab makes the shortcut do both parts of its work, bringing the
    // first tab forward and moving the focus.
    tabs()->setCurrentIndex(1);
    form->activateWindow();
    // Without an active window the shortcut would not fire and there would be no focus widget to
    // compare.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(tabs()->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), filterField());
}

TEST_F(SortFilter, TheFilterSitsInTheFreeSpaceAboveTheCountsAndTheFileButtons) {
    // geometry() is relative to each control's parent, so these comparisons mean something only
    // while the controls share one tab page. Moving one into a container of its own would need
    // mapped coordinates here.
    const QRect field = filterField()->geometry();
    const QRect lastCategory = control("button6")->geometry();
    const QRect load = control("button7")->geometry();
    EXPECT_GT(field.top(), lastCategory.bottom());
    EXPECT_LE(field.right(), view()->geometry().left());
    for (const char* name : {"label1", "label2"}) {
        // Adds the label's name to a failure inside the loop, which otherwise would not tell which
        // of the two it was.
        SCOPED_TRACE(name);
        const QRect label = control(name)->geometry();
        EXPECT_FALSE(label.intersects(field));
        EXPECT_LT(label.bottom(), load.top());
    }
    EXPECT_FALSE(control("label1")->geometry().intersects(control("label2")->geometry()));
}

} // namespace
