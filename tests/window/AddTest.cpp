// The Add tab driven as the operator drives it: a category button, typed
// cells, "Добавить"; and every way the add command refuses a row.
#include "CategoryInfo.h"
#include "CategoryLine.h"
#include "CellDelegate.h"
#include "FormFixture.h"

#include <QLabel>
#include <QWindow>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

// The line each category's queue must hold after the row is added; it is the
// category file's line, so it shows every field at its position.
struct AddCase {
    // GoogleTest finds this through argument-dependent lookup and names a failing case by its
    // button, instead of dumping the struct's bytes.
    friend void PrintTo(const AddCase& c, std::ostream* out) { *out << c.button; }
    int index;
    const char* button;
    QStringList cells;
    QByteArray line;
};

// Returns the queue's single record formatted as its file line. With zero or several records it
// returns a marker text instead, so queue[0] is not read from an empty queue and a missing or
// doubled record shows up as a readable mismatch in EXPECT_EQ.
QByteArray lineOfOnlyRecord(const Objects& store, int category) {
    return store.withQueue(category, [](const auto& queue) {
        return queue.size() == 1 ? formatLine(queue[0]) : QByteArray("<not one record>");
    });
}

using AddTab = FormTest;

// The three TEST_P bodies below run for each of the six categories, which makes eighteen tests. A
// new category needs just one more AddCase.
class AddFlow : public FormTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddFlow, TypedCellsBecomeOnePendingRecordOfTheCategory) {
    const AddCase& c = GetParam();
    press(c.button);
    // The last cell is still being edited when "Добавить" is pressed.
    typeRow(c.cells, /*leaveLastOpen=*/true);
    // The press itself has to commit the open editor. If the last cell's text were lost, the line
    // compared below would lack its final field.
    press("button72");

    EXPECT_EQ(lineOfOnlyRecord(store, c.index), c.line);
    EXPECT_EQ(store.pendingCount(c.index), 1u);
    EXPECT_EQ(totalRecords(), 1u);
    // The typed row stays as it was.
    ASSERT_EQ(entry()->columnCount(), c.cells.size());
    // Compares with the text as typed, not with the stored value: " 34 " must keep its spaces in
    // the grid although the record's line holds 34.
    for (int col = 0; col < c.cells.size(); ++col)
        EXPECT_EQ(entry()->item(0, col)->text(), c.cells[col]);
    EXPECT_TRUE(form->isWindowModified());
    // Qt shows the asterisk when the window is marked as modified, so this checks the title the
    // window system gets as well as the flag above.
    EXPECT_EQ(form->windowHandle()->title(), "MyForm*");
    EXPECT_THAT(control<QLabel>("label3")->text().toStdString(), HasSubstr("Запись добавлена"));
}

// The row stays in the grid after an add, so a second press offers an equal record. The size goes
// 1, then 1 after «Нет», then 2 after «Да»; the pending count at the end confirms that both
// records still wait to be saved.
TEST_P(AddFlow, PressingAddTwiceAsksBeforeTheSecondEqualRecord) {
    const AddCase& c = GetParam();
    press(c.button);
    typeRow(c.cells);
    press("button72");
    // The answer is arranged before the press because the question is asked and answered within
    // it: the next line already checks the result.
    dialogs.expectAndAnswer(QStringLiteral("Нет"));
    press("button72");
    EXPECT_EQ(store.size(c.index), 1u) << "«Нет» adds nothing";
    EXPECT_THAT(dialogs.last().toStdString(),
                ::testing::HasSubstr("Такая запись только что добавлена. Добавить ещё одну?"));
    dialogs.expectAndAnswer(QStringLiteral("Да"));
    press("button72");
    EXPECT_EQ(store.size(c.index), 2u);
    EXPECT_EQ(store.pendingCount(c.index), 2u);
}

TEST_P(AddFlow, CtrlEnterInTheGridAddsWhileACellIsBeingEdited) {
    const AddCase& c = GetParam();
    press(c.button);
    typeRow(c.cells, /*leaveLastOpen=*/true);
    // This is the editor left open on the last cell. The key goes to it and not to the grid, so
    // the test covers the shortcut with the focus inside an editor, where a plain Return would
    // just commit the cell.
    QWidget* target = entry()->indexWidget(entry()->currentIndex());
    ASSERT_NE(target, nullptr);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(lineOfOnlyRecord(store, c.index), c.line);
}

// The expected lines also pin down conversions and line ends. " 34 " is stored as 34 and "+62" as
// 62. Categories 0 to 3 put a semicolon after the last field, while 4 and 5 do not: the line of
// category 5 ends in "5;" because its last field is empty, not because a separator closes the
// line.
INSTANTIATE_TEST_SUITE_P(
    EveryCategory, AddFlow,
    ::testing::Values(
        AddCase{0,
                "button12",
                {"45990", "12", "Белый", "Холодильник", "Атлант", "101", "1500", "990", "2"},
                "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n"},
        AddCase{1,
                "button22",
                {"4990", " 34 ", "Красный", "Электрочайник", "Polaris", "102", "150", "3"},
                "4990;34;Красный;Электрочайник;Polaris;102;150;3;\r\n"},
        AddCase{2,
                "button32",
                {"23990", "6", "Чёрный", "Телевизор", "LG", "4", "1", "109", "3000",
                 "Весенняя распродажа"},
                "23990;6;Чёрный;Телевизор;LG;4;1;109;3000;Весенняя распродажа;\r\n"},
        AddCase{3,
                "button42",
                {"38990", "4", "Серебристый", "Кондиционер", "Haier", "1", "1", "106", "2500",
                 "Пульт с Wi-Fi"},
                "38990;4;Серебристый;Кондиционер;Haier;1;1;106;2500;Пульт с Wi-Fi;\r\n"},
        AddCase{
            4,
            "button52",
            {"0", "1", "Белый", "Холодильник", "Бирюса", "5", "Утечка хладагента", "-800", "+62"},
            "0;1;Белый;Холодильник;Бирюса;5;Утечка хладагента;-800;62\r\n"},
        AddCase{5,
                "button62",
                {"1200", "1", "Чёрный", "Пылесос", "Samsung", "2", "Не включается", "5", ""},
                "1200;1;Чёрный;Пылесос;Samsung;2;Не включается;5;\r\n"}),
    [](const auto& info) {
        // A test name may hold just letters, digits and underscores, so the file name is cut at
        // its first dot: Delivery.txt gives Delivery.
        return categoryFileName(info.param.index).section(u'.', 0, 0).toStdString();
    });

// A row the add command refuses: the cells to type (nullptr: leave the cell
// untouched, so that it never holds a value), and what the message names.
struct Refusal {
    friend void PrintTo(const Refusal& r, std::ostream* out) { *out << r.what; }
    // Serves both as the printed value and as the test's name suffix, so it must be unique among
    // the cases and use underscores instead of spaces.
    const char* what;
    const char* button;
    std::vector<const char*> cells;
    // Fragments that must all occur in the message. A case can thus check the reason and the
    // suggested number without repeating the whole text.
    std::vector<const char*> mentions;
    int column; // the cell refused
};

class RefusedAdd : public FormTest, public ::testing::WithParamInterface<Refusal> {};

// Types the row, presses add and then checks three things: the operator ends up at the refused
// cell, the message has the expected parts, and neither the store, the window's modified flag nor
// the typed cells have changed.
TEST_P(RefusedAdd, ReportsTheColumnAndValueAndChangesNothing) {
    const Refusal& r = GetParam();
    press(r.button);
    for (std::size_t col = 0; col < r.cells.size(); ++col) {
        if (r.cells[col])
            type(static_cast<int>(col), QString::fromUtf8(r.cells[col]));
    }
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // check below needs an active window to begin with.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    dialogs.expectAndAnswer("Продолжить");
    press("button72");

    // The operator is taken to the cell, ready to put it right.
    EXPECT_EQ(entry()->currentIndex(), entry()->model()->index(0, r.column));
    // The current cell and the selection are separate states in Qt, so being current does not
    // prove that the cell is highlighted.
    EXPECT_TRUE(entry()->selectionModel()->isSelected(entry()->model()->index(0, r.column)));
    EXPECT_EQ(form->focusWidget(), entry());
    // The window becomes active again some time after the dialog has closed, so the application's
    // focus is waited for, whereas the form's own focus widget is checked at once.
    EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::focusWidget() == entry(); }, 2000));
    ASSERT_EQ(dialogs.seen().size(), 1);
    for (const char* part : r.mentions)
        EXPECT_THAT(dialogs.last().toStdString(), HasSubstr(part));
    EXPECT_EQ(totalRecords(), 0u);
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_FALSE(form->isWindowModified());
    // A cell that was typed into keeps its exact text, even a refused one such as "4.5". An
    // untouched cell must still have no item, since creating one would turn "never filled" into
    // "empty text".
    for (std::size_t col = 0; col < r.cells.size(); ++col) {
        const QTableWidgetItem* item = entry()->item(0, static_cast<int>(col));
        if (r.cells[col])
            EXPECT_EQ(item ? item->text() : QString("<none>"), QString::fromUtf8(r.cells[col]));
        else
            EXPECT_EQ(item, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedAdd,
    ::testing::Values(
        Refusal{"text_never_filled",
                "button12",
                {"1", "2", "c", "n", nullptr, "3", "4", "5", "6"},
                {"Марка: значение не введено."},
                4},
        Refusal{"decimal_point",
                "button12",
                {"4.5", "2", "c", "n", "m", "3", "4", "5", "6"},
                {"Цена: «4.5» — введите целое число без дробной части, например 4."},
                0},
        Refusal{"letters_after_digits",
                "button22",
                {"1", "12a", "c", "n", "m", "3", "4", "5"},
                {"Количество на складе: «12a» — введите целое число", "например 12."},
                1},
        Refusal{"digit_groups",
                "button32",
                {"1", "2", "c", "n", "m", "1 000", "4", "5", "6", "d"},
                {"Номер акционного пункта приёма: «1 000» — введите целое число без пробелов, "
                 "например 1000."},
                5},
        Refusal{"emptied_integer",
                "button42",
                {"1", "2", "c", "n", "m", "3", "4", "", "6", "g"},
                {"ID продавца: значение не введено — введите целое число"},
                7},
        Refusal{"beyond_32_bits",
                "button52",
                {"1", "2", "c", "n", "m", "3", "x", "2147483648", "6"},
                {"Стоимость утилизации: «2147483648» — вне допустимого диапазона: введите целое "
                 "число от −2\u00A0147\u00A0483\u00A0648 до 2\u00A0147\u00A0483\u00A0647."},
                7},
        Refusal{"semicolon_in_text",
                "button62",
                {"1", "2", "c", "n", "m", "3", "x", "5", "a;b"},
                {"Сложность ремонта: в «a;b» знак «;»"},
                8}),
    [](const auto& info) { return std::string(info.param.what); });

// The refused cell is marked in the grid, its reason in its tooltip, until
// the operator changes it.
TEST_F(AddTab, TheRefusedCellIsMarkedUntilItChanges) {
    press("button22");
    typeRow({"1", "12a", "c", "n", "m", "3", "4", "5"});
    dialogs.expectAndAnswer("Продолжить");
    press("button72");
    auto* delegate = qobject_cast<CellDelegate*>(entry()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const QModelIndex refused = entry()->model()->index(0, 1);
    EXPECT_EQ(delegate->markedCell(), refused);
    // Renders the grid afresh and samples one pixel, just inside the cell's left edge at half its
    // height. The mark must therefore cover that spot, and a change to its shape or place needs a
    // change here too.
    const auto markColour = [&](const QModelIndex& index) {
        const QRect cell = entry()->visualRect(index);
        const QImage shot = entry()->viewport()->grab().toImage();
        return shot.pixelColor(cell.left() + 1, cell.center().y());
    };
    EXPECT_EQ(markColour(refused), QColor(0xC0, 0x1C, 0x28));
    EXPECT_NE(markColour(entry()->model()->index(0, 2)), QColor(0xC0, 0x1C, 0x28));
    // The tooltip is asked for directly, without a help event, so the style option a view would
    // pass is built by hand with the cell's rectangle.
    QStyleOptionViewItem option;
    option.initFrom(entry()->viewport());
    option.rect = entry()->visualRect(refused);
    EXPECT_THAT(delegate->toolTipFor(entry(), option, refused).toStdString(),
                HasSubstr("«12a» — введите целое число"));

    // Changing the cell must clear the mark right away, before the next add. The other cells were
    // not touched, so that add then succeeds with the same row.
    type(1, "12");
    EXPECT_FALSE(delegate->markedCell().isValid());
    EXPECT_NE(markColour(refused), QColor(0xC0, 0x1C, 0x28));
    press("button72");
    EXPECT_EQ(store.size(1), 1u);
}

// A cell opened for editing and left without a key typed holds no value,
// however it was left; one typed into and emptied holds the empty text.
class OpenedAndLeft : public FormTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OpenedAndLeft, ACellNeverTypedIntoHoldsNoValue) {
    press("button62");
    typeRow({"2500", "1", "Серый", "Утюг", "Tefal", "3", "Не греет", "5", "Низкая"});
    QTableWidget* grid = entry();
    // takeItem() hands the item over to the caller, hence the delete. Afterwards item(0, 4) is
    // null, the same state as a cell that was never filled.
    delete grid->takeItem(0, 4); // «Марка» never filled
    grid->setCurrentCell(0, 4);
    QTest::keyClick(grid, Qt::Key_F2);
    QWidget* editor = grid->indexWidget(grid->model()->index(0, 4));
    ASSERT_NE(editor, nullptr);
    const std::string how = GetParam();
    // "still_open" matches neither branch: no key is sent, and the editor remains open until the
    // add button is pressed.
    if (how == "Return")
        QTest::keyClick(editor, Qt::Key_Return);
    else if (how == "Tab")
        QTest::keyClick(editor, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(grid->item(0, 4), nullptr);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    dialogs.expectAndAnswer("Продолжить");
    press("button72"); // with the editor still open when nothing closed it
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Марка: значение не введено."));
    EXPECT_EQ(totalRecords(), 0u);

    // Typed into and emptied: the empty text, which a text cell takes.
    type(4, "");
    ASSERT_NE(grid->item(0, 4), nullptr);
    EXPECT_EQ(grid->item(0, 4)->text(), "");
    press("button72");
    // The emptied «Марка» is accepted as an empty field, which shows as two semicolons in a row
    // after "Утюг".
    EXPECT_EQ(lineOfOnlyRecord(store, 5), "2500;1;Серый;Утюг;;3;Не греет;5;Низкая\r\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenedAndLeft, ::testing::Values("Return", "Tab", "still_open"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(AddTab, ALineBreakInATextCellIsRefused) {
    press("button62");
    typeRow({"1", "2", "c", "n", "m", "3", "x", "5", "y"});
    // A line break cannot be typed into a cell's editor, but it can arrive
    // with pasted or otherwise set text.
    entry()->item(0, 6)->setText("две\nстроки");
    dialogs.expectAndAnswer("Продолжить");
    press("button72");
    EXPECT_THAT(dialogs.last().toStdString(),
                HasSubstr("Причина повреждения: в «две↵строки» перевод строки нельзя записать в "
                          "файл — запишите значение в одну строку."));
    EXPECT_EQ(totalRecords(), 0u);
}

TEST_F(AddTab, AddingBeforeAnyAddTabCategoryIsRefused) {
    // A View-tab button chooses the current category but sets up no entry grid.
    press("button1");
    dialogs.expectAndAnswer("Продолжить");
    press("button72");
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("выберите категорию"));
    EXPECT_EQ(totalRecords(), 0u);
}

// The View tab's buttons change the current category, but the add command
// builds the category whose columns the entry grid shows.
TEST_F(AddTab, AViewTabButtonInBetweenStillAddsTheEntryGridsCategory) {
    // The entry grid is set up for category 0, then a View-tab button makes 5 the current
    // category. Nine columns alone would not prove that the grid stayed, since category 5 has nine
    // as well; the caption of the last column tells them apart.
    press("button12");
    typeRow({"45990", "12", "Белый", "Холодильник", "Атлант", "101", "1500", "990", "2"});
    press("button6");
    EXPECT_EQ(form->currentobj, 5);
    EXPECT_EQ(entry()->columnCount(), 9);
    EXPECT_EQ(entry()->horizontalHeaderItem(8)->text(), "Время доставки");
    press("button72");
    EXPECT_EQ(lineOfOnlyRecord(store, 0), "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n");
    EXPECT_EQ(store.size(5), 0u);
}

// Category 1 has eight columns and category 2 has ten. An add that went by the current category
// would look for cells 8 and 9, which this grid does not have.
TEST_F(AddTab, AViewTabButtonForALongerCategoryDoesNotMakeTheAddFail) {
    press("button22");
    typeRow({"4990", "34", "Красный", "Электрочайник", "Polaris", "102", "150", "3"});
    press("button3");
    press("button72");
    EXPECT_EQ(lineOfOnlyRecord(store, 1), "4990;34;Красный;Электрочайник;Polaris;102;150;3;\r\n");
    EXPECT_EQ(store.size(2), 0u);
}

// Switching the category with typed cells asks first, and «Очистить» lets it go on. The new grid
// has ten columns instead of nine, and even the three cells that had been filled must hold no
// item.
TEST_F(AddTab, AnotherAddTabCategoryGivesAFreshEmptyRow) {
    press("button12");
    typeRow({"1", "2", "c"});
    dialogs.expectAndAnswer("Очистить");
    press("button42");
    ASSERT_EQ(entry()->rowCount(), 1);
    ASSERT_EQ(entry()->columnCount(), 10);
    for (int col = 0; col < 10; ++col)
        EXPECT_EQ(entry()->item(0, col), nullptr);
}

} // namespace
