// Corrections in the view grid, driven through the window as the operator
// makes them: cell edits by keyboard, deletes with their question, undo and
// redo across categories and saves, and what the next save then writes.

#include "CategoryInfo.h"
#include "FormFixture.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One category's file of three lines, and the button that shows it.
struct CategoryCase {
    // Passed to categoryFileName, so it picks the file that loadCategory overwrites. It has to
    // belong to the same category as viewButton, or the grid would list a file the case never
    // wrote.
    int index;
    const char* viewButton;
    // The save test corrects row 1 and checks that row 0 stays unmarked, so a case needs at least
    // two lines.
    QStringList lines; // without line ends
    // Serves as the grid column and also as the position in the line split at ';', so the two
    // numberings must agree.
    int textColumn;    // a text column other than the name
    // GoogleTest finds this friend through its argument and prints the button's name for a failed
    // case instead of the raw bytes of the struct.
    friend void PrintTo(const CategoryCase& c, std::ostream* out) { *out << c.viewButton; }
};

// Shared steps for correcting records in the view grid. The helpers go through real focus, clicks
// and keys, so a shortcut or a selection rule that breaks shows up here as it would for the
// operator.
class EditFixture : public FormTest {
protected:
    // The case's own file is written after writeCategoryFiles, so that its lines are the ones
    // button7 reads. The other files are needed too: a load with one of them gone ends in the
    // failure dialog.
    void loadCategory(const CategoryCase& c) {
        writeCategoryFiles();
        writeFile(categoryFileName(c.index), (c.lines.join("\r\n") + "\r\n").toUtf8());
        press("button7");
        press(c.viewButton);
    }

    // Asks the model, not the painted grid, and looks at column 0 whichever cell was edited, so it
    // relies on the mark covering the whole row. A model that gives no font yields a default
    // QFont, which is not bold.
    bool bold(int row) const {
        return view()->model()->index(row, 0).data(Qt::FontRole).value<QFont>().bold();
    }
    // Keys and shortcuts reach the view only in an active window. The ASSERT leaves just this
    // helper when activation fails; the calling test runs on with that failure recorded.
    void focusView() {
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        view()->setFocus();
    }
    // Used for undo and redo. The events are processed before returning, so that a test can check
    // the grid on its next line.
    void keys(const QKeySequence& sequence) {
        focusView();
        QTest::keySequence(view(), sequence);
        QApplication::processEvents();
    }
    // Rows selected by Ctrl-clicks on their row headers.
    void selectRows(std::initializer_list<int> rows) {
        focusView();
        // A Ctrl-click adds to what is selected already, so rows left from an earlier step would
        // otherwise be deleted along with the new ones.
        view()->clearSelection();
        QHeaderView* header = view()->verticalHeader();
        for (int row : rows) {
            // The middle of the row's header section, in viewport coordinates: a header 40 wide
            // with a section starting at 60 and 30 high is clicked at (20, 75). The row must be
            // scrolled into view, or the point falls outside the viewport.
            const QPoint at(header->width() / 2,
                            header->sectionViewportPosition(row) + header->sectionSize(row) / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
        }
        // Stops a missed click from passing unnoticed. A row given twice fails here too, since the
        // second Ctrl-click takes it out of the selection again.
        EXPECT_EQ(view()->selectionModel()->selectedRows().size(), qsizetype(rows.size()));
    }
    // Brings up the question about deleting, so the test must queue its answer with
    // dialogs.expectAndAnswer before calling this.
    void pressDelete() {
        focusView();
        QTest::keyClick(view(), Qt::Key_Delete);
        waitUntilIdle();
    }
};

class EditEveryCategory : public EditFixture, public ::testing::WithParamInterface<CategoryCase> {};

// Corrects a number, the name and one more text cell of the middle row, then builds the expected
// file from the case's own lines. Comparing the whole file shows that the neighbouring lines and
// the line ends came through unchanged.
TEST_P(EditEveryCategory, IntegerAndTextCellsChangeAndTheSaveRewritesOnlyThatLine) {
    const CategoryCase& c = GetParam();
    loadCategory(c);
    EXPECT_EQ(editCell(1, 0, "777"), nullptr) << "the editor closes on success";
    EXPECT_EQ(editCell(1, 3, "Новое имя"), nullptr);
    EXPECT_EQ(editCell(1, c.textColumn, "другое"), nullptr);
    EXPECT_EQ(cell(1, 0), "777");
    EXPECT_EQ(cell(1, 3), "Новое имя");
    EXPECT_TRUE(bold(1)) << "a changed row stands out until saved";
    EXPECT_FALSE(bold(0));
    EXPECT_TRUE(form->isWindowModified());

    press("button8");
    QStringList want = c.lines;
    // A line ending in ';' splits into one more, empty field, and join puts the ';' back. The
    // first category's middle line becomes "777;1;другое;Новое имя;Гефест;1;0;0;-1;", while the
    // lines of the last two categories keep ending without it.
    QStringList fields = want[1].split(u';');
    fields[0] = "777";
    fields[3] = "Новое имя";
    fields[c.textColumn] = "другое";
    want[1] = fields.join(u';');
    EXPECT_EQ(QString::fromUtf8(readFile(categoryFileName(c.index))), want.join("\r\n") + "\r\n");
    EXPECT_FALSE(bold(1));
    EXPECT_FALSE(form->isWindowModified());
}

// Tries three refusals on row 0, each in a fresh editor, and checks that nothing reached the
// store. A refused value must leave no change behind, or the window would ask about saving
// something the operator never got in.
TEST_P(EditEveryCategory, ARefusedValueKeepsTheEditorOpenAndSaysWhy) {
    const CategoryCase& c = GetParam();
    loadCategory(c);
    const QString before = cell(0, 0);
    struct Refusal {
        int column;
        QString text;
        const char* said;
    };
    // Three different reasons: a letter in a number, a number above 2147483647 and so too large
    // for a 32-bit int, and a ';' in a text, which would split the name into two fields when the
    // line is read back.
    const Refusal refusals[] = {{0, "12a", "Цена"},
                                {1, "99999999999", "Количество на складе"},
                                {3, "Чайник; синий", "Название"}};
    for (const Refusal& r : refusals) {
        // editCell gives back the editor when it is still open and null once it has closed, so a
        // non-null result is the refusal itself.
        QWidget* editor = editCell(0, r.column, r.text);
        ASSERT_NE(editor, nullptr) << r.text.toStdString() << ": the editor must stay open";
        EXPECT_EQ(qobject_cast<QLineEdit*>(editor)->text(), r.text) << "the text as typed";
        EXPECT_THAT(status().toStdString(), HasSubstr(r.said));
        // Escape drops the refused text and closes the editor; the next round then opens its own
        // cell with no editor left over.
        QTest::keyClick(editor, Qt::Key_Escape);
        QApplication::processEvents();
    }
    EXPECT_EQ(cell(0, 0), before);
    EXPECT_EQ(store.changeCount(), 0u);
    // The model refuses on its own too, whoever calls it.
    EXPECT_FALSE(view()->model()->setData(view()->model()->index(0, 0), "x"));
    EXPECT_FALSE(form->isWindowModified());
}

// The lines differ where the file formats do: the first four categories end a line with ';', the
// last two do not, and the number of fields varies. The button's name becomes the test's name, so
// it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    AllSix, EditEveryCategory,
    ::testing::Values(
        CategoryCase{0,
                     "button1",
                     {"45990;12;Белый;Холодильник;Атлант;101;1500;990;2;",
                      "10;1;Чёрный;Плита;Гефест;1;0;0;-1;", "5;5;Серый;Утюг;Tefal;3;4;5;6;"},
                     2},
        CategoryCase{1,
                     "button2",
                     {"1;1;a;Первый;m;1;1;1;", "2;2;b;Второй;m;2;2;2;", "3;3;c;Третий;m;3;3;3;"},
                     4},
        CategoryCase{2,
                     "button3",
                     {"1;1;a;Первый;m;1;1;1;1;Скидка;", "2;2;b;Второй;m;2;2;2;2;Скидка;",
                      "3;3;c;Третий;m;3;3;3;3;Скидка;"},
                     9},
        CategoryCase{3,
                     "button4",
                     {"1;1;a;Первый;m;1;1;1;1;Кружка;", "2;2;b;Второй;m;2;2;2;2;Кружка;",
                      "3;3;c;Третий;m;3;3;3;3;Кружка;"},
                     9},
        CategoryCase{4,
                     "button5",
                     {"1;1;a;Первый;m;1;Трещина;1;1", "2;2;b;Второй;m;2;Трещина;2;2",
                      "3;3;c;Третий;m;3;Трещина;3;3"},
                     6},
        CategoryCase{5,
                     "button6",
                     {"1;1;a;Первый;m;1;Шум;1;Низкая", "2;2;b;Второй;m;2;Шум;2;Средняя",
                      "3;3;c;Третий;m;3;Шум;3;Высокая"},
                     8}),
    [](const auto& info) { return std::string(info.param.viewButton); });

// Three records that differ in price (1, 2, 3) and name, so that a test can tell from one cell
// which record stands in a row. Later tests count on this order.
const CategoryCase repairs{5,
                           "button6",
                           {"1;1;a;Первый;m;1;Шум;1;Низкая", "2;2;b;Второй;m;2;Шум;2;Средняя",
                            "3;3;c;Третий;m;3;Шум;3;Высокая"},
                           8};

// Takes one delete through undo, redo, save and undo again. Before the save an undo cancels the
// change; after it the same undo is itself a change, because the file no longer has the lines.
TEST_F(EditFixture, DeleteAsksOnceAndUndoBringsTheRecordsBackInPlace) {
    loadCategory(repairs);
    // Rows 0 and 2 do not touch, so the undo has to put records back in two places, before and
    // after the one that stayed.
    selectRows({0, 2});
    dialogs.expectAndAnswer(QStringLiteral("Удалить"));
    pressDelete();
    EXPECT_THAT(dialogs.last().toStdString(),
                HasSubstr("Удалить 2 записи из категории «На ремонт»?"));
    ASSERT_EQ(view()->model()->rowCount(), 1);
    EXPECT_EQ(cell(0, 3), "Второй");
    EXPECT_EQ(store.changeCount(), 2u);

    // One step brings both records back: a delete of several rows is undone as a whole.
    keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    ASSERT_EQ(view()->model()->rowCount(), 3);
    EXPECT_EQ(cell(0, 3), "Первый");
    EXPECT_EQ(cell(2, 3), "Третий");
    EXPECT_EQ(store.changeCount(), 0u) << "undone before a save: nothing to write";

    keys(QKeySequence(Qt::CTRL | Qt::Key_Y));
    EXPECT_EQ(view()->model()->rowCount(), 1);
    press("button8");
    EXPECT_EQ(readFile("Repair.txt"), "2;2;b;Второй;m;2;Шум;2;Средняя\r\n");

    // Undone after the save: the lines go back where they were.
    keys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)); // nothing to redo
    keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    // The two restored records count as unsaved again, since the file now holds just the middle
    // line. The next save has to write the first line before it and the third after it.
    EXPECT_EQ(store.changeCount(), 2u);
    press("button8");
    EXPECT_EQ(readFile("Repair.txt"), (repairs.lines.join("\r\n") + "\r\n").toUtf8());
}

// The second delete makes no new selection, so it succeeds only if the cancelled one left the
// three rows selected as well as in place.
TEST_F(EditFixture, DeletingEveryRecordAndAnsweringCancelKeepsThem) {
    loadCategory(repairs);
    focusView();
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    dialogs.expectAndAnswer(QStringLiteral("Отмена"));
    pressDelete();
    EXPECT_EQ(view()->model()->rowCount(), 3);
    dialogs.expectAndAnswer(QStringLiteral("Удалить"));
    pressDelete();
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Удалить 3 записи"));
    EXPECT_EQ(view()->model()->rowCount(), 0);
    press("button8");
    EXPECT_EQ(readFile("Repair.txt"), "");
}

// Edits a price in Repair, then a name in Delivery, to show that the two categories share one
// history. The action's text must name the step that comes next, whichever category it belongs to.
TEST_F(EditFixture, UndoAndRedoWorkAcrossCategoriesAndTheMenuNamesTheStep) {
    writeCategoryFiles();
    writeFile("Repair.txt", "1;1;a;Первый;m;1;Шум;1;Низкая\r\n");
    writeFile("Delivery.txt", "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n");
    press("button7");
    press("button6");
    editCell(0, 0, "5");
    press("button1");
    editCell(0, 3, "Морозильник");
    auto* undo = form->findChild<QAction*>(QStringLiteral("undoEdit"));
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->text(), "Отменить: изменение «Название» в «С доставкой»");

    keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(undo->text(), "Отменить: изменение «Цена» в «На ремонт»");
    // This step belongs to Repair, although Delivery was the category shown when the last edit was
    // made.
    keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    // Checked in the store, because the grid lists one category at a time and could not show both
    // results.
    EXPECT_EQ(store.rep[0].cost, 1);
    EXPECT_EQ(store.deliv[0].name, "Холодильник");
    EXPECT_FALSE(form->isWindowModified());
    // Redo runs in the order the edits were made: the first press brings back the price 5 in
    // Repair, the second the name in Delivery.
    keys(QKeySequence(Qt::CTRL | Qt::Key_Y));
    keys(QKeySequence(Qt::CTRL | Qt::Key_Y));
    EXPECT_EQ(store.rep[0].cost, 5);
    EXPECT_EQ(store.deliv[0].name, "Морозильник");
    EXPECT_EQ(cell(0, 3), "Морозильник");
}

// An undone add must vanish from the pending count and from the save, yet stay available to redo.
// The save in between writes nothing and must not drop that redo step.
TEST_F(EditFixture, AnUndoneAddIsNotSaved) {
    writeCategoryFiles();
    press("button62");
    typeRow({"2500", "1", "Серый", "Утюг", "Tefal", "3", "Не греет", "5", "Низкая"});
    press("button72");
    EXPECT_EQ(store.pendingCount(), 1u);
    keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_FALSE(form->isWindowModified());
    press("button8");
    EXPECT_EQ(readFile("Repair.txt"), "");
    keys(QKeySequence(Qt::CTRL | Qt::Key_Y));
    press("button8");
    EXPECT_EQ(readFile("Repair.txt"), "2500;1;Серый;Утюг;Tefal;3;Не греет;5;Низкая\r\n");
}

// The second press of button7 reads the same line again. Were it taken as a new record, the grid
// would show two rows, and the correction below would reach just one of them.
TEST_F(EditFixture, LinesLoadedTwiceAreListedOnce) {
    writeCategoryFiles();
    writeFile("Repair.txt", "1;1;a;Первый;m;1;Шум;1;Низкая\r\n");
    press("button7");
    press("button7");
    press("button6");
    ASSERT_EQ(view()->model()->rowCount(), 1);
    editCell(0, 3, "Единственный");
    press("button8");
    EXPECT_EQ(readFile("Repair.txt"), "1;1;a;Единственный;m;1;Шум;1;Низкая\r\n");
}

// Another program changes the file between the load and the save, which
// writes against the file as it is then: a correction is put to the
// operator only when its own line changed or went.
struct ConflictCase {
    // Becomes the test's name, so it may hold letters, digits and underscores but no spaces.
    const char* what;
    // Run by /bin/sh in the test's current folder, which is why the scripts name their files
    // without a path.
    const char* script;
    const char* answer; // nullptr: no question
    // Pieces looked for in the whole file after the save. They are kept short of the full line
    // where just the name matters.
    std::vector<const char*> fileHas, fileLacks;
    // Corrections still unsaved after the save: 1 where the question is cancelled, 0 in the other
    // cases.
    std::size_t changesLeft;
    friend void PrintTo(const ConflictCase& c, std::ostream* out) { *out << c.what; }
};

class EditConflict : public EditFixture, public ::testing::WithParamInterface<ConflictCase> {};

// The correction is made in the grid first, then the script changes the file, then the save meets
// both. This order matters: a script run before the load would simply be read, and no conflict
// could arise.
TEST_P(EditConflict, TheSaveWritesWhatDoesNotConflictAndAsksAboutWhatDoes) {
    const ConflictCase& c = GetParam();
    loadCategory(repairs);
    editCell(1, 3, "Новое");
    // execute waits for the script to end, so the file is in its final state before the save
    // starts.
    ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", QString::fromUtf8(c.script)}), 0);
    if (c.answer)
        dialogs.expectAndAnswer(QString::fromUtf8(c.answer));
    press("button8");
    if (c.answer) {
        EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("другой программой"));
    }
    const std::string file = readFile("Repair.txt").toStdString();
    for (const char* part : c.fileHas)
        EXPECT_THAT(file, HasSubstr(part));
    for (const char* part : c.fileLacks)
        EXPECT_THAT(file, Not(HasSubstr(part)));
    EXPECT_EQ(store.changeCount(), c.changesLeft);
    EXPECT_EQ(form->isWindowModified(), c.changesLeft > 0);
}

// "cat t >" and ">>" write into the same file, while "sed -i" puts a new file under the name. In
// that new file the restored record goes after the last line, and the old "Второй" line stays,
// hence the empty list of absent texts. "truncate -s 10" leaves "1;1;a;Пе": six one-byte
// characters and two Cyrillic letters of two bytes, so the corrected line is gone.
INSTANTIATE_TEST_SUITE_P(
    ByAnotherProcess, EditConflict,
    ::testing::Values(ConflictCase{"appended",
                                   "printf '9;9;z;Чужая;m;9;c;9;d\\r\\n' >> Repair.txt",
                                   nullptr,
                                   {"2;2;b;Новое;m;2", "9;9;z;Чужая;m;9;c;9;d\r\n"},
                                   {"Второй"},
                                   0},
                      ConflictCase{"another_line_changed",
                                   "sed 's/Третий/Другой/' Repair.txt > t && cat t > Repair.txt",
                                   nullptr,
                                   {"2;2;b;Новое;m;2", "3;3;c;Другой;m;3"},
                                   {"Второй", "Третий"},
                                   0},
                      ConflictCase{"its_line_changed_keep_mine",
                                   "sed 's/Второй/Другой/' Repair.txt > t && cat t > Repair.txt",
                                   "Оставить мою",
                                   {"2;2;b;Новое;m;2"},
                                   {"Другой"},
                                   0},
                      ConflictCase{"its_line_changed_take_theirs",
                                   "sed 's/Второй/Другой/' Repair.txt > t && cat t > Repair.txt",
                                   "Взять из файла",
                                   {"2;2;b;Другой;m;2"},
                                   {"Новое"},
                                   0},
                      ConflictCase{"its_line_changed_cancel",
                                   "sed 's/Второй/Другой/' Repair.txt > t && cat t > Repair.txt",
                                   "Отмена",
                                   {"2;2;b;Другой;m;2"},
                                   {"Новое"},
                                   1},
                      ConflictCase{
                          "replaced_restore",
                          "sed -i 's/Первый/Иной/' Repair.txt",
                          "Восстановить",
                          {"1;1;a;Иной;m;1", "3;3;c;Третий;m;3;Шум;3;Высокая\r\n2;2;b;Новое;m;2"},
                          {},
                          0},
                      ConflictCase{"truncated_agree",
                                   "truncate -s 10 Repair.txt",
                                   "Согласиться с удалением",
                                   {},
                                   {"Новое", "Второй"},
                                   0}),
    [](const auto& info) { return std::string(info.param.what); });

// One corrected record and one deleted record make the 2 in the prompt. Cancelling must keep both,
// because the second close then saves them and the file is checked for the new name and the
// missing third line.
TEST_F(EditFixture, TheClosePromptCountsChangesAndDeletes) {
    loadCategory(repairs);
    editCell(0, 3, "Новое");
    selectRows({2});
    dialogs.expectAndAnswer(QStringLiteral("Удалить"));
    pressDelete();
    dialogs.expectAndAnswer(QStringLiteral("Отмена"));
    EXPECT_FALSE(closeWindow());
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Несохранённых изменений: 2"));
    dialogs.expectAndAnswer(QStringLiteral("Сохранить"));
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(readFile("Repair.txt"),
              "1;1;a;Новое;m;1;Шум;1;Низкая\r\n2;2;b;Второй;m;2;Шум;2;Средняя\r\n");
}

// A correction is treated differently by sorting and by filtering: the row stays where it is
// although "Аааа" now belongs last in descending order, but it leaves the list at once when the
// filter no longer fits.
TEST_F(EditFixture, AnEditedRecordLeavesAFilterItNoLongerMatchesAndKeepsItsSortPlace) {
    loadCategory(repairs);
    view()->sortByColumn(3, Qt::DescendingOrder); // Третий, Первый, Второй
    ASSERT_EQ(cell(0, 3), "Третий");
    editCell(0, 3, "Аааа");
    EXPECT_EQ(cell(0, 3), "Аааа") << "keeps its place until the next sort";
    control<QLineEdit>("textBox1")->setText("Перв");
    // The filter follows the typing after a short pause; wait until it has.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view()->model()->rowCount() == 1; }, 20000))
        << "the filter was not applied";
    // The wait above merely records a failure and goes on; this ASSERT stops the test before it
    // edits a row that may not be the filtered one.
    ASSERT_EQ(view()->model()->rowCount(), 1);
    editCell(0, 3, "Иной");
    EXPECT_EQ(view()->model()->rowCount(), 0) << "no longer matches the filter";
}

} // namespace

namespace {

// Records read from doubtful lines are marked where they are.
TEST_F(EditFixture, RecordsFromDoubtfulLinesAreTintedWhereTheyAreAndSayWhy) {
    writeCategoryFiles();
    writeFile("Repair.txt", "1;1;a;Первый;m;1;Шум;1;Низкая\r\n\r\n"
                            "300;2;Белый;Фен\r\n"
                            "тридцать;1;Серый;Утюг;Tefal;1;Не греет;3;Низкая\r\n");
    press("button7");
    press("button6");
    const QAbstractItemModel* model = view()->model();
    // Looks just at whether the model gives a background, not at its colour, so the tint can
    // change without breaking the test.
    const auto tinted = [&](int row, int column) {
        return model->index(row, column).data(Qt::BackgroundRole).isValid();
    };
    const auto tip = [&](int row) {
        return model->index(row, 0).data(Qt::ToolTipRole).toString().toStdString();
    };
    EXPECT_FALSE(tinted(0, 0));
    EXPECT_TRUE(tip(0).empty());
    // The short line: its missing fields, from the fifth on.
    EXPECT_FALSE(tinted(1, 3));
    // The short line has four fields, which fill columns 0 to 3; columns 4 to 8 of the nine are
    // missing and get the tint.
    EXPECT_TRUE(tinted(1, 4));
    EXPECT_TRUE(tinted(1, 8));
    EXPECT_THAT(tip(1), HasSubstr("Файл «Repair.txt», строка 3: 4 поля вместо 9"));
    // The non-numeric price: that cell only.
    EXPECT_TRUE(tinted(2, 0));
    EXPECT_FALSE(tinted(2, 1));
    EXPECT_THAT(tip(2), HasSubstr("строка 4: не число в столбце «Цена», прочитано как 0"));
    EXPECT_EQ(model->index(2, 0).data().toString(), "0") << "the value the rule gives stays";

    // Corrected and saved, the line is doubtful no more.
    editCell(2, 0, "30");
    EXPECT_FALSE(tinted(2, 0));
    press("button8");
    EXPECT_FALSE(tinted(2, 0));
    EXPECT_TRUE(tinted(1, 4)) << "the other doubtful line is untouched";
    // The blank line and the short line come back byte for byte: a save that rewrote doubtful
    // lines it was not asked to correct would pad the short one to nine fields.
    EXPECT_EQ(readFile("Repair.txt"), "1;1;a;Первый;m;1;Шум;1;Низкая\r\n\r\n"
                                      "300;2;Белый;Фен\r\n"
                                      "30;1;Серый;Утюг;Tefal;1;Не греет;3;Низкая\r\n");
}

} // namespace

namespace {

// The grid itself (its header's row count, its selection, the cells it
// paints), not only its model, follows every correction at once.
class GridInStep : public EditFixture {
protected:
    // `count` Repair records named «Запись 1» to «Запись N», listed.
    void loadNumbered(int count) {
        QByteArray bytes;
        // A single arg call replaces both "%1", so record 3 has the price 3 and the name «Запись
        // 3». Tests can therefore recognise a record by its price in the store and by its name in
        // the grid.
        for (int i = 1; i <= count; ++i)
            bytes += QStringLiteral("%1;1;a;Запись %1;m;1;Шум;1;Низкая\r\n").arg(i).toUtf8();
        writeCategoryFiles();
        writeFile("Repair.txt", bytes);
        press("button7");
        press("button6");
    }
    // The header counts the rows the view knows of. It falls behind the model's rowCount when the
    // model changes without telling the view, which is what these tests look for.
    int gridRows() const { return view()->verticalHeader()->count(); }
    QString nameAt(int row) const { return cell(row, 3); }
    QString recordsLabel() const { return control<QLabel>("label1")->text(); }
    QString totalsLine() const { return control<QLabel>("outputTotals")->text(); }
};

// Two deletes and an edit, then undone in reverse. After each delete the grid, the selection, the
// current row, the two counters and the row numbers must agree with the five or four records left.
TEST_F(GridInStep, ADeleteLeavesNoSelectionAndTheCurrentRowOnTheNextRecord) {
    loadNumbered(8);
    // Rows 1, 2 and 5 hold records 2, 3 and 6, so 1, 4, 5, 7 and 8 remain, in two separate gaps.
    selectRows({1, 2, 5});
    dialogs.expectAndAnswer(QStringLiteral("Удалить"));
    pressDelete();
    EXPECT_EQ(gridRows(), 5) << "the grid's own rows";
    EXPECT_EQ(view()->model()->rowCount(), 5);
    EXPECT_TRUE(view()->selectionModel()->selection().isEmpty());
    ASSERT_TRUE(view()->currentIndex().isValid());
    // The current row goes to the record that followed the first deleted rows: records 2 and 3 are
    // gone, so it is number 4, not the one after record 6.
    EXPECT_EQ(nameAt(view()->currentIndex().row()), "Запись 4");
    EXPECT_THAT(recordsLabel().toStdString(), HasSubstr("Записей: 5"));
    EXPECT_THAT(totalsLine().toStdString(), HasSubstr("Записей: 5"));
    // Row numbers start at 1 and close up after the delete, so the fifth row left is headed 5.
    EXPECT_EQ(view()->verticalHeader()->model()->headerData(4, Qt::Vertical).toInt(), 5);

    // A second delete asks about what is selected now, and takes that.
    selectRows({4});
    EXPECT_EQ(nameAt(4), "Запись 8");
    dialogs.expectAndAnswer(QStringLiteral("Удалить"));
    pressDelete();
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Удалить 1 запись"));
    EXPECT_EQ(gridRows(), 4);
    EXPECT_EQ(nameAt(view()->currentIndex().row()), "Запись 7") << "no record after it";

    // A cell typed into after the delete is the record the grid shows.
    editCell(0, 0, "77");
    EXPECT_EQ(store.rep[0].cost, 77);
    // A deleted record keeps its place in the store, so record 4 is still rep[3] though the grid
    // shows it in row 1. Had the store closed up, rep[3] would be record 7 with the price 7.
    EXPECT_EQ(store.rep[3].cost, 4);

    keys(QKeySequence(Qt::CTRL | Qt::Key_Z)); // the edit
    keys(QKeySequence(Qt::CTRL | Qt::Key_Z)); // the second delete
    keys(QKeySequence(Qt::CTRL | Qt::Key_Z)); // the first
    EXPECT_EQ(gridRows(), 8);
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(nameAt(row), QStringLiteral("Запись %1").arg(row + 1));
    EXPECT_THAT(recordsLabel().toStdString(), HasSubstr("Записей: 8"));
    EXPECT_THAT(totalsLine().toStdString(), HasSubstr("Записей: 8"));
}

// Past a few dozen runs of rows the model moves every row at once; the
// current row and the selection still stay on their records.
TEST_F(GridInStep, ManyScatteredRowsGoAndComeBackWithTheGridInStep) {
    loadNumbered(400);
    QItemSelection every;
    // Columns 0 to 8 are the nine columns of a Repair record, so whole rows are selected.
    for (int row = 0; row < 400; row += 2)
        every.select(view()->model()->index(row, 0), view()->model()->index(row, 8));
    focusView();
    // Set before the selection is made, because making a cell current through the view also
    // changes what is selected.
    view()->setCurrentIndex(view()->model()->index(3, 3));
    view()->selectionModel()->select(every, QItemSelectionModel::ClearAndSelect);
    dialogs.expectAndAnswer(QStringLiteral("Удалить"));
    pressDelete();
    EXPECT_EQ(gridRows(), 200);
    EXPECT_TRUE(view()->selectionModel()->selection().isEmpty());
    // The first deleted row is row 0, so the current row lands on the record after it, number 2,
    // even though the earlier current record, number 4, is still there.
    EXPECT_EQ(nameAt(view()->currentIndex().row()), "Запись 2");
    EXPECT_EQ(nameAt(199), "Запись 400");

    // The current row and a selection made now follow the undo.
    view()->setCurrentIndex(view()->model()->index(10, 3)); // Запись 22
    view()->selectionModel()->select(view()->model()->index(11, 3),
                                     QItemSelectionModel::ClearAndSelect); // Запись 24
    keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(gridRows(), 400);
    // Record 22 moves from row 10 to row 21 when the odd ones return. The current row must move
    // with the record and not stay on its number.
    EXPECT_EQ(nameAt(view()->currentIndex().row()), "Запись 22");
    const QModelIndexList selected = view()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(nameAt(selected.front().row()), "Запись 24");
    EXPECT_THAT(recordsLabel().toStdString(), HasSubstr("Записей: 400"));

    keys(QKeySequence(Qt::CTRL | Qt::Key_Y));
    EXPECT_EQ(gridRows(), 200);
    // Unlike after the Delete key, a redo leaves the current row where it was, as record 22 is not
    // among those deleted.
    EXPECT_EQ(nameAt(view()->currentIndex().row()), "Запись 22");
    EXPECT_THAT(recordsLabel().toStdString(), HasSubstr("Записей: 200"));
}

} // namespace

namespace {

// What the window says follows what the corrections did.
using TextsFollow = GridInStep;

// Follows one delete through undo and redo and compares the status, the counter and both menu
// texts after each step. With no step to take, an action shows its bare word, so an old step's
// name must not linger there.
TEST_F(TextsFollow, UndoAndRedoSayWhatTheyDidAndAnEmptyStackNamesNoStep) {
    loadNumbered(5);
    auto* undo = form->findChild<QAction*>(QStringLiteral("undoEdit"));
    auto* redo = form->findChild<QAction*>(QStringLiteral("redoEdit"));
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(redo, nullptr);
    EXPECT_EQ(undo->text(), "Отменить");
    EXPECT_EQ(redo->text(), "Повторить");
    EXPECT_FALSE(undo->isEnabled());

    selectRows({0, 1, 2});
    dialogs.expectAndAnswer(QStringLiteral("Удалить"));
    pressDelete();
    EXPECT_THAT(status().toStdString(), HasSubstr("Удалено: 3 записи"));
    EXPECT_EQ(undo->text(), "Отменить: удаление 3 записей из «На ремонт»");
    EXPECT_EQ(redo->text(), "Повторить");

    keys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_THAT(status().toStdString(), Not(HasSubstr("Удалено")));
    // The tooltip is read because it carries the whole message, while the label itself may show a
    // shorter one.
    EXPECT_THAT(control<QLabel>("label2")->toolTip().toStdString(),
                HasSubstr("Отменено: удаление 3 записей из «На ремонт». Не сохранено: 0."));
    EXPECT_THAT(recordsLabel().toStdString(), HasSubstr("Записей: 5"));
    EXPECT_EQ(undo->text(), "Отменить");
    EXPECT_EQ(redo->text(), "Повторить: удаление 3 записей из «На ремонт»");

    keys(QKeySequence(Qt::CTRL | Qt::Key_Y));
    EXPECT_THAT(control<QLabel>("label2")->toolTip().toStdString(),
                HasSubstr("Повторено: удаление 3 записей из «На ремонт». Не сохранено: 3."));
    EXPECT_THAT(recordsLabel().toStdString(), HasSubstr("Записей: 2"));
    EXPECT_EQ(redo->text(), "Повторить");
}

// The second value is typed by hand into the editor that stayed open, since editCell would start a
// new edit and miss the case: a refusal has to give way to the success message once the same
// editor accepts a value.
TEST_F(TextsFollow, ACorrectedCellsRefusalGoes) {
    loadNumbered(2);
    QWidget* editor = editCell(0, 0, "12a");
    ASSERT_NE(editor, nullptr) << "a refusal keeps the editor open";
    EXPECT_THAT(control<QLabel>("label2")->toolTip().toStdString(), HasSubstr("«12a»"));
    auto* line = qobject_cast<QLineEdit*>(editor);
    ASSERT_NE(line, nullptr);
    // Clears the refused "12a" first, so that the new text is "12" and not an addition to it.
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Delete);
    QTest::keyClicks(line, "12");
    QTest::keyClick(line, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(store.rep[0].cost, 12);
    EXPECT_THAT(control<QLabel>("label2")->toolTip().toStdString(), Not(HasSubstr("12a")));
    EXPECT_THAT(control<QLabel>("label2")->toolTip().toStdString(),
                HasSubstr("Изменено: «Цена». Не сохранено: 1."));
}

// Covers both kinds of unsaved row: row 1 is a corrected record, and row 3 is a new one added
// after the three loaded.
TEST_F(TextsFollow, SavedRowsLoseTheirMarkAtOnce) {
    loadNumbered(3);
    editCell(1, 3, "Новое");
    press("button62");
    typeRow({"2500", "1", "Серый", "Утюг", "Tefal", "3", "Не греет", "5", "Низкая"});
    press("button72");
    press("button6");
    EXPECT_TRUE(bold(1));
    EXPECT_TRUE(bold(3));
    EXPECT_FALSE(bold(0));
    // The grid repaints rows its model says changed: the model must say so
    // for the rows the save wrote.
    QSignalSpy changed(view()->model(), &QAbstractItemModel::dataChanged);
    press("button8");
    EXPECT_FALSE(bold(1));
    EXPECT_FALSE(bold(3));
    // True when one signal's rows, from its first index to its last inclusive, contain the row.
    // One signal for rows 1 to 3 would do for both checks below, and so would two separate ones.
    const auto covers = [&](int row) {
        return std::any_of(changed.begin(), changed.end(), [row](const QList<QVariant>& args) {
            return args[0].toModelIndex().row() <= row && row <= args[1].toModelIndex().row();
        });
    };
    EXPECT_TRUE(covers(1));
    EXPECT_TRUE(covers(3));
}

} // namespace

namespace {

// A load of files read before refreshes the list from the file as it is.
class Refresh : public GridInStep {
protected:
    // Builds the expected file from the record numbers. It must give the same bytes as
    // loadNumbered writes, since the tests compare whole files.
    static QByteArray numberedLines(std::initializer_list<int> numbers) {
        QByteArray bytes;
        for (int i : numbers)
            bytes += line(i);
        return bytes;
    }
    static QByteArray line(int i, const char* name = nullptr) {
        // Without a name the record gets the one loadNumbered gives it, so line(3) is an untouched
        // line and line(3, "...") a corrected one.
        const QString n = name ? QString::fromUtf8(name) : QStringLiteral("Запись %1").arg(i);
        return QStringLiteral("%1;1;a;%2;m;1;Шум;1;Низкая\r\n").arg(i).arg(n).toUtf8();
    }
    QStringList names() const {
        // Goes by the grid's own row count, so a grid that missed a change gives a list of the
        // wrong length.
        QStringList shown;
        for (int row = 0; row < gridRows(); ++row)
            shown << nameAt(row);
        return shown;
    }
    static void otherProgram(const QString& script) {
        ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", script}), 0);
    }
    QString statusTip() const { return control<QLabel>("label2")->toolTip(); }
};

TEST_F(Refresh, ALoadAgainListsEachLineOnceAndADeleteTakesOnlyItsRow) {
    loadNumbered(8);
    press("button7");
    ASSERT_EQ(gridRows(), 8);
    EXPECT_THAT(statusTip().toStdString(),
                HasSubstr("Из файлов: добавлено 0, изменено 0, удалено 0."));
    selectRows({4, 5, 6, 7});
    dialogs.expectAndAnswer(QStringLiteral("Удалить"));
    pressDelete();
    EXPECT_EQ(gridRows(), 4);
    press("button8");
    EXPECT_EQ(readFile("Repair.txt"), numberedLines({1, 2, 3, 4}));
}

TEST_F(Refresh, LinesAddedChangedAndRemovedElsewhereFollowAndTheCorrectionsHereStay) {
    loadNumbered(5);
    editCell(1, 3, "Моя правка");
    press("button62");
    typeRow({"77", "1", "Серый", "Утюг", "Tefal", "3", "Не греет", "5", "Низкая"});
    press("button72");
    press("button6");
    // Another program: line 3 removed, line 4 changed, three lines appended.
    const QByteArray theirs =
        line(1) + line(2) + line(4, "Их правка") + line(5) + line(6) + line(7) + line(8);
    writeFile("Repair.txt", theirs);
    press("button7");
    EXPECT_THAT(statusTip().toStdString(),
                HasSubstr("Из файлов: добавлено 3, изменено 1, удалено 1."));
    EXPECT_EQ(names(), (QStringList{"Запись 1", "Моя правка", "Их правка", "Запись 5", "Утюг",
                                    "Запись 6", "Запись 7", "Запись 8"}));
    // Five loaded, one added here and three from the file make nine, while the grid lists eight.
    EXPECT_EQ(store.rep.size(), 9u) << "the removed record keeps its place, unlisted";
    EXPECT_TRUE(bold(1)) << "the correction is still to be saved";
    // Counts added records alone; the correction of record 2 is not in it.
    EXPECT_EQ(store.pendingCount(), 1u);

    press("button8");
    EXPECT_EQ(readFile("Repair.txt"), line(1) + line(2, "Моя правка") + line(4, "Их правка") +
                                          line(5) + line(6) + line(7) + line(8) +
                                          "77;1;Серый;Утюг;Tefal;3;Не греет;5;Низкая\r\n");
    EXPECT_EQ(store.changeCount(), 0u);
}

TEST_F(Refresh, ALineChangedThereAndHereIsAConflictThatTheSaveLeavesUntilDecided) {
    loadNumbered(3);
    editCell(1, 3, "Моя правка");
    writeFile("Repair.txt", line(1) + line(2, "Их правка") + line(3));
    press("button7");
    EXPECT_EQ(names(), (QStringList{"Запись 1", "Моя правка", "Запись 3"}));
    EXPECT_TRUE(view()->model()->index(1, 3).data(Qt::BackgroundRole).isValid());
    EXPECT_THAT(view()->model()->index(1, 3).data(Qt::ToolTipRole).toString().toStdString(),
                HasSubstr("изменена в файле «Repair.txt»"));
    EXPECT_THAT(statusTip().toStdString(), HasSubstr("поверх ваших несохранённых исправлений: 1"));
    // A correction of another line saves; the conflicting one waits.
    editCell(2, 3, "Третья");
    dialogs.expectAndAnswer(QStringLiteral("Отмена"));
    press("button8");
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Название: Их правка"));
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Название: Моя правка"));
    EXPECT_EQ(readFile("Repair.txt"), line(1) + line(2, "Их правка") + line(3, "Третья"));
    EXPECT_EQ(store.changeCount(), 1u);
    EXPECT_TRUE(view()->model()->index(1, 3).data(Qt::BackgroundRole).isValid());

    dialogs.expectAndAnswer(QStringLiteral("Оставить мою"));
    press("button8");
    EXPECT_EQ(readFile("Repair.txt"), line(1) + line(2, "Моя правка") + line(3, "Третья"));
    EXPECT_EQ(store.changeCount(), 0u);
    EXPECT_FALSE(view()->model()->index(1, 3).data(Qt::BackgroundRole).isValid());
}

// "mv" puts a different file under the same name, so the old records cannot be matched with its
// lines. They leave the list, and the correction afterwards must go into the new file's first
// line.
TEST_F(Refresh, AFileReplacedByAnotherIsReadAnew) {
    loadNumbered(3);
    writeFile("Other.txt", line(7) + line(8));
    otherProgram(QStringLiteral("mv Other.txt Repair.txt"));
    press("button7");
    EXPECT_EQ(names(), (QStringList{"Запись 7", "Запись 8"}));
    EXPECT_THAT(statusTip().toStdString(), HasSubstr("Файл «Repair.txt» заменён другим"));
    editCell(0, 3, "Новая");
    press("button8");
    EXPECT_EQ(readFile("Repair.txt"), line(7, "Новая") + line(8));
}

// Two windows of one process, each over its own store, on one folder.
TEST_F(Refresh, AnotherWindowsSaveReachesThisWindowAtItsNextLoad) {
    loadNumbered(3);
    // Declared before its window, so it is destroyed after it; the window works on this store for
    // as long as it exists.
    Objects otherStore;
    DevicleForm::MyForm other(otherStore);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTest::mouseClick(other.findChild<QPushButton*>(QStringLiteral("button7")), Qt::LeftButton);
    // A click merely starts the load, which may still run when mouseClick returns, so the store is
    // read once the window is no longer busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other.isBusy(); }, 60000));
    ASSERT_EQ(otherStore.rep.size(), 3u);
    // Changed straight in the store and not through the other window's grid; the test is about
    // what this window makes of the saved file.
    otherStore.replaceRecord(std::size_t(0),
                             Repair(1, 1, "a", "Их правка", "m", 1, "Шум", 1, "Низкая"));
    otherStore.pushPending(Repair(9, 1, "a", "Их новая", "m", 1, "Шум", 1, "Низкая"));
    QTest::mouseClick(other.findChild<QPushButton*>(QStringLiteral("button8")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other.isBusy(); }, 60000));
    // Makes sure the other window's save is really in the file before this window loads it.
    ASSERT_EQ(otherStore.changeCount(), 0u);

    editCell(2, 3, "Моя правка");
    press("button7");
    EXPECT_EQ(names(), (QStringList{"Их правка", "Запись 2", "Моя правка", "Их новая"}));
    press("button8");
    EXPECT_EQ(readFile("Repair.txt"), line(1, "Их правка") + line(2) + line(3, "Моя правка") +
                                          "9;1;a;Их новая;m;1;Шум;1;Низкая\r\n");
}

} // namespace

namespace {

// The same with another process of the program on the folder.
class TwoProcesses : public Refresh {
protected:
    // Runs the helper program to its end, so whatever it does to the files is done when this
    // returns. Its error output goes into the failure message; a failure leaves this helper, not
    // the test.
    static void peer(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(REFRESH_PEER_PATH), arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
};

TEST_F(TwoProcesses, TheOtherProcesssSaveReachesThisWindowAtItsNextLoad) {
    loadNumbered(3);
    peer({"edit", "0", "Их правка"});
    peer({"append", "Их новая"});
    editCell(2, 3, "Моя правка");
    press("button7");
    EXPECT_EQ(names(), (QStringList{"Их правка", "Запись 2", "Моя правка", "Их новая"}));
    EXPECT_THAT(statusTip().toStdString(),
                HasSubstr("Из файлов: добавлено 1, изменено 1, удалено 0."));
    press("button8");
    // The helper writes whole records with the price 1, so its appended line starts with "1;1;a"
    // like the corrected first one.
    EXPECT_EQ(readFile("Repair.txt"), "1;1;a;Их правка;m;1;Шум;1;Низкая\r\n" + line(2) +
                                          line(3, "Моя правка") +
                                          "1;1;a;Их новая;m;1;Шум;1;Низкая\r\n");
}

// One helper run changes the line and ends; a second one stays running during the save, so that
// there is another process for the question to name.
TEST_F(TwoProcesses, AConflictNamesTheOtherWindowWhenTheFolderShowsOne) {
    loadNumbered(3);
    editCell(1, 3, "Моя правка");
    peer({"edit", "1", "Их правка"});
    QProcess holder;
    holder.start(QStringLiteral(REFRESH_PEER_PATH), {"hold"});
    // The first output shows that the helper is up. Saving earlier could miss it, and the question
    // would then not mention another window.
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    dialogs.expectAndAnswer(QStringLiteral("Взять из файла"));
    press("button8");
    // Closing its input lets the helper finish. This comes after the save, because it has to be
    // running while the question is put.
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(30000));
    EXPECT_THAT(dialogs.last().toStdString(),
                HasSubstr("изменена после загрузки другим окном этой программы (возможно, "
                          "пользователь"));
    EXPECT_EQ(readFile("Repair.txt"), line(1) + "1;1;a;Их правка;m;1;Шум;1;Низкая\r\n" + line(3));
    EXPECT_EQ(cell(1, 3), "Их правка");
    EXPECT_EQ(store.changeCount(), 0u);
}

} // namespace
