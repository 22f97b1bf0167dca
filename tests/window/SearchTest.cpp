// «Найти во всех категориях» over a small shop of all six categories:
// Cyrillic and Latin case, «ё» as «е», numbers, no match; the finds grouped
// by category with their rows; a chosen find shown in its category; and a
// cancelled search, which keeps what it found.
#include "FormFixture.h"
#include "RecordSearch.h"
#include "SearchWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <gmock/gmock.h>
#include <stop_token>

using ::testing::HasSubstr;

namespace {

// Two records in С доставкой, one in every other category; one removed
// record in На ремонт comes before the last.
const char* const shop[] = {
    "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n"
    "23990;3;Серый;Стиральная машина;Indesit;102;800;500;1;\r\n",
    "15990;4;Чёрный;Микроволновка;Samsung;105;300;7;\r\n",
    "30990;2;Белый;Посудомойка;Bosch;3;5;4208;2000;Чёрная пятница;\r\n",
    "52990;1;Ёлочный;Телевизор;LG;4;1;110;990;Кронштейн;\r\n",
    "5000;1;Бежевый;Плита;Гефест;3;Трещина;700;35\r\n",
    "9000;1;Серый;Пылесос;Vitek;1;Не включается;2;Лёгкая\r\n"
    "12000;1;Белый;Стиральная машина;INDESIT;2;Не сливает;5;Средняя\r\n",
};

// Loads the shop the way the operator does: the six files are written, button7 reads them in, and
// the tests then drive the search window that belongs to the form. searchFor types a query and
// waits for the end, and listed turns the result tree into lines that can be compared.
class Search : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        // The place in shop is the category's number, so the order of its entries must match
        // categoryFileName.
        for (int k = 0; k < CategoryCount; ++k)
            writeFile(categoryFileName(k), shop[k]);
        press("button7");
        // Two records in the first file, one in each of the next four and two in the last make 8.
        // A line that failed to load would otherwise show up later as a missing find.
        ASSERT_EQ(totalRecords(), 8u);
        window = form->findChild<SearchWindow*>("searchWindow");
        ASSERT_NE(window, nullptr);
    }

    // Ctrl+Shift+F, the text, Return; returns once the search has ended.
    void searchFor(const QString& text) {
        // A key shortcut reaches its action only in the active window, so activation is waited for
        // before the keys are sent.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(window->isVisible());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        auto* field = window->findChild<QLineEdit*>("searchText");
        // The characters below are sent straight to the field and would arrive without focus too;
        // this check shows that the operator can type at once.
        EXPECT_TRUE(QTest::qWaitFor([field] { return QApplication::focusWidget() == field; }));
        for (QChar c : text) {
            // The character travels as the event's text, with no key code of its own, so Cyrillic
            // letters are entered the same way as Latin ones.
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &key);
        }
        EXPECT_EQ(field->text(), text);
        QTest::keyClick(field, Qt::Key_Return);
        // The search window and the form each report their own state, and both must be idle before
        // a test reads the results or presses another button.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isSearching() && !form->isBusy(); }));
    }

    // Each group's caption, then its finds as "row: fields".
    QStringList listed() const {
        // Top-level items are the category groups; their children hold the row number in column 0
        // and the record's fields in column 1.
        QStringList lines;
        QTreeWidget* tree = window->results();
        for (int g = 0; g < tree->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = tree->topLevelItem(g);
            lines << group->text(0);
            for (int i = 0; i < group->childCount(); ++i)
                lines << group->child(i)->text(0) + u':' + group->child(i)->text(1);
        }
        return lines;
    }

    // Found in SetUp and owned by the form's object tree, so it must not be deleted here.
    SearchWindow* window = nullptr;
};

// One search: expected holds the lines just as listed() builds them, captions included, while
// summary need only be a part of the summary label. PrintTo makes a failed case show its name.
struct Query {
    friend void PrintTo(const Query& q, std::ostream* out) { *out << q.what; }
    const char* what;
    const char* text;
    std::vector<const char*> expected;
    const char* summary;
};

class Queries : public Search, public ::testing::WithParamInterface<Query> {};

TEST_P(Queries, FindEveryMatchingRecordGroupedByCategory) {
    const Query& q = GetParam();
    // A removed record has no row: the rows after it move up, as in the view.
    press("button6");
    // Row 0 of На ремонт is the Vitek record. With it gone, the INDESIT record behind it is listed
    // as row 1, though it still stands second in the store.
    view()->selectRow(0);
    dialogs.expectAndAnswer("Удалить");
    form->findChild<QAction*>("deleteRecords")->trigger();
    searchFor(QString::fromUtf8(q.text));
    QStringList expected;
    for (const char* line : q.expected)
        expected << QString::fromUtf8(line);
    EXPECT_EQ(listed(), expected);
    EXPECT_THAT(window->findChild<QLabel*>("searchSummary")->text().toStdString(),
                HasSubstr(q.summary));
}

// Numbers are matched as text inside a cell: «990» finds 45990, 23990, 15990, 30990 and 52990. The
// first and the last of these also have a separate cell of 990, yet they are listed once, which
// gives 5 finds in 4 categories. «vitek» finds nothing because its record is deleted before the
// search.
INSTANTIATE_TEST_SUITE_P(
    AllSixCategories, Queries,
    ::testing::Values(
        Query{"latin_case",
              "indesit",
              {"С доставкой — найдено: 1",
               "2:23990 · 3 · Серый · Стиральная машина · Indesit · 102 · 800 · 500 · 1",
               "На ремонт — найдено: 1",
               "1:12000 · 1 · Белый · Стиральная машина · INDESIT · 2 · Не сливает · 5 · Средняя"},
              "найдено 2 записи в 2 категориях"},
        Query{"cyrillic_case",
              "СТИРАЛЬНАЯ МАШ",
              {"С доставкой — найдено: 1",
               "2:23990 · 3 · Серый · Стиральная машина · Indesit · 102 · 800 · 500 · 1",
               "На ремонт — найдено: 1",
               "1:12000 · 1 · Белый · Стиральная машина · INDESIT · 2 · Не сливает · 5 · Средняя"},
              "найдено 2 записи"},
        Query{"yo_as_ye",
              "черн",
              {"Без доставки — найдено: 1",
               "1:15990 · 4 · Чёрный · Микроволновка · Samsung · 105 · 300 · 7",
               "Со скидкой — найдено: 1",
               "1:30990 · 2 · Белый · Посудомойка · Bosch · 3 · 5 · 4208 · 2000 · Чёрная пятница"},
              "найдено 2 записи"},
        Query{"capital_yo_typed",
              "ЁЛОЧ",
              {"С подарком — найдено: 1",
               "1:52990 · 1 · Ёлочный · Телевизор · LG · 4 · 1 · 110 · 990 · Кронштейн"},
              "найдено 1 запись в 1 категории"},
        Query{"number",
              "4208",
              {"Со скидкой — найдено: 1",
               "1:30990 · 2 · Белый · Посудомойка · Bosch · 3 · 5 · 4208 · 2000 · Чёрная пятница"},
              "найдено 1 запись"},
        Query{"number_in_several_categories",
              "990",
              {"С доставкой — найдено: 2",
               "1:45990 · 12 · Белый · Холодильник · Атлант · 101 · 1500 · 990 · 2",
               "2:23990 · 3 · Серый · Стиральная машина · Indesit · 102 · 800 · 500 · 1",
               "Без доставки — найдено: 1",
               "1:15990 · 4 · Чёрный · Микроволновка · Samsung · 105 · 300 · 7",
               "Со скидкой — найдено: 1",
               "1:30990 · 2 · Белый · Посудомойка · Bosch · 3 · 5 · 4208 · 2000 · Чёрная пятница",
               "С подарком — найдено: 1",
               "1:52990 · 1 · Ёлочный · Телевизор · LG · 4 · 1 · 110 · 990 · Кронштейн"},
              "найдено 5 записей в 4 категориях"},
        Query{"removed_record_not_found", "vitek", {}, "«vitek» не найдено ни в одной категории."},
        Query{"no_match", "нет такого", {}, "«нет такого» не найдено ни в одной категории."}),
    [](const auto& info) { return std::string(info.param.what); });

// Return on a find shows it in its category, its row selected, even where
// the view's filter hid it.
TEST_F(Search, ReturnOnAFindShowsTheRecordInItsCategory) {
    // The view starts on another category with a filter that neither washing machine matches, so
    // showing a find has to change the category and clear the filter as well.
    press("button3");
    form->findChild<QLineEdit*>("textBox1")->setText("bosch");
    QTest::keyClick(form->findChild<QLineEdit*>("textBox1"), Qt::Key_Return);
    searchFor("стиральная");
    QTreeWidget* tree = window->results();
    // «стиральная» occurs in С доставкой and in На ремонт, in one record each.
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(tabs()->currentIndex(), 0);
    ASSERT_NE(form->data, nullptr);
    EXPECT_EQ(form->data->category(), 0);
    // View rows count from 0, so row 1 is the find that the tree lists as row 2.
    EXPECT_EQ(view()->currentIndex().row(), 1);
    EXPECT_TRUE(view()->selectionModel()->isRowSelected(1, {}));

    // A double click on the other one, in На ремонт.
    QTreeWidgetItem* repair = tree->topLevelItem(1)->child(0);
    // visualItemRect() is in the viewport's coordinates, so the mouse events go to the viewport
    // and not to the tree itself.
    const QRect at = tree->visualItemRect(repair);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at.center());
    EXPECT_EQ(form->data->category(), 5);
    // На ремонт has lost no record in this test, so the washing machine is at position 1, behind
    // the Vitek record.
    EXPECT_EQ(form->data->positionOfRow(view()->currentIndex().row()), 1u);
    EXPECT_EQ(form->findChild<QLineEdit*>("textBox1")->text(), "");
}

// The search itself: its batches in category order, and a stop.
TEST_F(Search, BatchesComeInCategoryOrderAndAStopKeepsWhatWasFound) {
    std::vector<std::pair<int, std::vector<std::size_t>>> batches;
    // The default stop token can never ask for a stop, so this search runs to its end.
    WorkControl control{[](double) { return true; }, {}, {}};
    const std::size_t found = searchAllCategories(
        store, "Белый", control,
        [&](SearchBatch&& batch) { batches.emplace_back(batch.category, batch.positions); }, 2, 1);
    // «Белый» is in the first record of С доставкой, the first of Со скидкой and the second of На
    // ремонт.
    EXPECT_EQ(found, 3u);
    std::vector<std::pair<int, std::size_t>> hits;
    // Batches without a find come too; flattening them into pairs of category and position leaves
    // just the hits, in the order they were delivered.
    for (const auto& [category, positions] : batches)
        for (std::size_t p : positions)
            hits.emplace_back(category, p);
    EXPECT_EQ(hits, (std::vector<std::pair<int, std::size_t>>{{0, 0}, {2, 0}, {5, 1}}));
    // One batch per block of one record.
    EXPECT_EQ(batches.size(), totalRecords());

    std::stop_source stop;
    WorkControl stopping{[](double) { return true; }, stop.get_token(), {}};
    std::vector<int> seen;
    EXPECT_THROW(searchAllCategories(
                     store, "Белый", stopping,
                     [&](SearchBatch&& batch) {
                         // The category is noted before the stop is asked for, so seen also counts
                         // the batch that causes the stop.
                         seen.push_back(batch.category);
                         // The first batch already holds a find, the white fridge, so the stop
                         // comes during the first call. If the second record of С доставкой were
                         // still delivered, seen would be {0, 0} and the check below would fail.
                         if (!batch.positions.empty())
                             stop.request_stop();
                     },
                     2, 1),
                 WorkCancelled);
    EXPECT_EQ(seen, std::vector<int>{0});
}

// An empty text is contained in every string, so a plain substring test would return all 8
// records; the search must return 0 instead.
TEST_F(Search, AnEmptyTextFindsNothingAndTheCommandIsOnItsShortcut) {
    WorkControl control{[](double) { return true; }, {}, {}};
    EXPECT_EQ(searchAllCategories(store, "", control, [](SearchBatch&&) {}), 0u);
    auto* action = form->findChild<QAction*>("searchAll");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    EXPECT_THAT(action->toolTip().toStdString(), HasSubstr("Ctrl+Shift+F"));
}

} // namespace
