// The window as it opens: captions, geometry, focus order, the columns that
// each category button gives both grids, and the prototype grid.
#include "CategoryInfo.h"
#include "FormFixture.h"

#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QWindow>
#include <cmath>
#include <limits>

namespace {

// Compares the opened window with tables written out below: placements for positions and captions,
// and a row of CategoryColumns for each category's two buttons and columns. The scaling tests work
// out the expected factors from the application font, read back the factor the window really used,
// and check each control against it. Since the window takes its font when it is made, Scaled sets
// the font before the base fixture builds the window and puts it back after the window is gone.
// The remaining tests press category buttons and follow the grids, the pressed buttons and the
// notes.
class Layout : public FormTest {
protected:
    // The focus order, by the Tab key, on one tab.
    QStringList focusOrder(int tab, const char* first, int steps) {
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // The tab comes first: a control on a hidden page cannot take the focus.
        tabs()->setCurrentIndex(tab);
        control(first)->setFocus(Qt::OtherFocusReason);
        QStringList order;
        for (int i = 0; i < steps; ++i) {
            QWidget* focused = QApplication::focusWidget();
            // The name is noted before Tab is pressed, so the list begins with the starting
            // control. Nine steps from button1 give button1 and the eight stops after it.
            order << (focused ? focused->objectName() : QStringLiteral("<none>"));
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        return order;
    }
};

TEST_F(Layout, OpensAsMyFormWithTheViewTabInFrontAndBothGridsEmpty) {
    EXPECT_EQ(form->objectName(), "MyForm");
    EXPECT_EQ(form->windowHandle()->title(), "MyForm");
    EXPECT_FALSE(form->isWindowModified());

    ASSERT_EQ(tabs()->count(), 2);
    EXPECT_EQ(tabs()->tabText(0), "Просмотр");
    EXPECT_EQ(tabs()->tabText(1), "Добавление");
    EXPECT_EQ(tabs()->widget(0)->objectName(), "tabPage1");
    EXPECT_EQ(tabs()->widget(1)->objectName(), "tabPage2");
    EXPECT_EQ(tabs()->currentIndex(), 0);

    EXPECT_EQ(form->currentobj, 0);
    // A null data, not currentobj, tells that no category is shown: currentobj is 0 already, which
    // is also the first category's index.
    EXPECT_EQ(form->data, nullptr);
    EXPECT_EQ(view()->model(), nullptr);
    EXPECT_EQ(entry()->columnCount(), 0);
    EXPECT_EQ(entry()->rowCount(), 0);
    for (const QString& name : defaultCategoryFileNames())
        EXPECT_FALSE(name.isEmpty());
    // The position in this list is the category's index, so the order matters as much as the
    // names.
    EXPECT_EQ(form->filenames, (CategoryFileNames{"Delivery.txt", "NotDelivery.txt", "Discount.txt",
                                                  "Gift.txt", "Util.txt", "Repair.txt"}));
}

// One control's place in layout units, measured from its page's corner. A null caption also marks
// the control as no button, which leaves it out of the caption checks.
struct Placement {
    const char* name;
    const char* page;
    QRect geometry;
    const char* caption; // nullptr for the grids
};

// Feeds both sides of the comparison: factors() takes the captions and widths from it, and the
// checks take the edges. The category buttons stand 29 units apart, 23 for the button and 6 for
// the gap.
const Placement placements[] = {
    {"button1", "tabPage1", {6, 6, 97, 23}, "С доставкой"},
    {"button2", "tabPage1", {6, 35, 97, 23}, "Без доставки"},
    {"button3", "tabPage1", {6, 64, 97, 23}, "Со скидкой"},
    {"button4", "tabPage1", {6, 93, 97, 23}, "С подарком"},
    {"button5", "tabPage1", {6, 122, 97, 23}, "На утилизацию"},
    {"button6", "tabPage1", {6, 151, 97, 23}, "На ремонт"},
    {"button7", "tabPage1", {6, 270, 120, 23}, "Загрузить из файла"},
    {"button8", "tabPage1", {6, 299, 120, 23}, "Сохранить в файл"},
    {"dataGridView1", "tabPage1", {132, 6, 968, 316}, nullptr},
    {"button12", "tabPage2", {6, 6, 94, 23}, "С доставкой"},
    {"button22", "tabPage2", {6, 35, 94, 23}, "Без доставки"},
    {"button32", "tabPage2", {6, 64, 94, 23}, "Со скидкой"},
    {"button42", "tabPage2", {6, 93, 94, 23}, "С подарком"},
    {"button52", "tabPage2", {6, 122, 94, 23}, "На утилизацию"},
    {"button62", "tabPage2", {6, 151, 94, 23}, "На ремонт"},
    {"button72", "tabPage2", {6, 299, 94, 23}, "Добавить"},
    {"dataGridView2", "tabPage2", {134, 6, 966, 319}, nullptr},
};

// The layout's numbers are for a 6 × 13 font; the window keeps the
// desktop's font and scales every position and size by that font's cell,
// the horizontal factor grown just enough for every caption to fit.
struct Factors {
    // Pixels for one layout unit across: an average character 8.11 wide gives 8.11 / 6, about
    // 1.35, before any caption asks for more.
    double x;
    double y;
    double xByCell; // before the captions grew it
};

// Subclasses override only fontPixels(). The hook is called from SetUp() and not from a
// constructor, where the override would not be reached yet.
class Scaled : public FormTest {
protected:
    // The application font the desktop would give, set before the window
    // is made; none keeps the default.
    virtual std::optional<int> fontPixels() const { return std::nullopt; }

    void SetUp() override {
        // Kept before anything changes it, as TearDown() needs it even when no font is set.
        original_ = QApplication::font();
        // Asked before setFont(), because an override may work out its size from the font still in
        // force.
        if (const std::optional<int> pixels = fontPixels()) {
            QFont font = original_;
            font.setPixelSize(*pixels);
            QApplication::setFont(font);
        }
        FormTest::SetUp();
    }
    void TearDown() override {
        // The window goes first, so it never sees the font change back. The application font
        // belongs to the whole process, and later tests would inherit it if it were not restored.
        FormTest::TearDown();
        QApplication::setFont(original_);
    }

    Factors factors() const {
        const QFontMetricsF metrics(QApplication::font());
        // The third value is a placeholder until the next line copies x, before the loop can raise
        // it.
        Factors f{metrics.averageCharWidth() / 6.0, metrics.height() / 13.0, 0};
        f.xByCell = f.x;
        for (const Placement& p : placements) {
            if (!p.caption)
                continue;
            auto* button = control<QPushButton>(p.name);
            const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin);
            // The text's width plus the style's margin on both sides, in pixels.
            const double needed =
                metrics.horizontalAdvance(QString::fromUtf8(p.caption)) + 2 * margin;
            // The most demanding button decides. A caption that needs 97 pixels fits a 97-unit
            // button at factor 1, but the 94-unit button on the other tab asks for 97 / 94, about
            // 1.03. A cell factor already above that stays as it is.
            f.x = std::max(f.x, needed / p.geometry.width());
        }
        return f;
    }

    // Each edge of the layout's rectangle scaled, within the pixel that
    // rounding may take.
    static void expectScaled(const QRect& actual, const QRect& layout, const Factors& f) {
        EXPECT_NEAR(actual.left(), layout.left() * f.x, 1.0);
        EXPECT_NEAR(actual.top(), layout.top() * f.y, 1.0);
        // The far edge is left plus width, since QRect::right() is one pixel less. It rounds
        // twice, hence the wider tolerance. With factor 1.35, a button at 6 and 97 wide should end
        // near 103 * 1.35 = 139.05.
        EXPECT_NEAR(actual.left() + actual.width(), (layout.left() + layout.width()) * f.x, 1.5);
        EXPECT_NEAR(actual.top() + actual.height(), (layout.top() + layout.height()) * f.y, 1.5);
    }

    void expectTheWholeLayoutScaled() {
        Factors f = factors();
        // Grown in steps of a fraction of a pixel, the window's horizontal factor
        // may be a little above the least that fits: the one factor it
        // scaled by is read back from its width, then every edge is checked
        // against it, and every caption against its button.
        const double grown = form->width() / 1138.0;
        // A difference of 0.01 is about 11 pixels over the whole width, room for the growing
        // steps.
        EXPECT_NEAR(grown, f.x, 0.01);
        // Growth only goes upwards: the factor may fall below the cell's by no more than one pixel
        // of window width.
        EXPECT_GE(grown, f.xByCell - 1.0 / 1138);
        // From here on the measured factor is the reference, so that the growing steps add no
        // error to the edge checks.
        f.x = grown;
        // The desktop's font, never one the window chose.
        EXPECT_EQ(form->font(), QApplication::font());
        // Equal QFont objects are only equal requests; QFontInfo tells the size really used.
        EXPECT_EQ(QFontInfo(form->font()).pixelSize(), QFontInfo(QApplication::font()).pixelSize());
        EXPECT_NEAR(form->width(), 1138 * f.x, 1.0);
        EXPECT_NEAR(form->height(), 377 * f.y, 1.0);
        // The tab control ends at 12 + 1114 = 1126, as far from the window's right edge at 1138 as
        // it begins from the left.
        expectScaled(tabs()->geometry(), QRect(12, 12, 1114, 354), f);
        // The least spare width over all the buttons; it starts at the maximum so that the first
        // caption replaces it.
        int tightest = std::numeric_limits<int>::max();
        for (const Placement& p : placements) {
            // Adds the control's name to each failure message from this pass.
            SCOPED_TRACE(p.name);
            QWidget* widget = control(p.name);
            ASSERT_NE(widget, nullptr);
            EXPECT_EQ(widget->parentWidget()->objectName(), p.page);
            // A tab widget lays out the page in front, so the page is shown before its rectangle
            // is compared with the control's.
            tabs()->setCurrentWidget(widget->parentWidget());
            QApplication::processEvents();
            expectScaled(widget->geometry(), p.geometry, f);
            EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()));
            if (p.caption) {
                auto* button = qobject_cast<QPushButton*>(widget);
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(button->text(), p.caption);
                EXPECT_EQ(button->font(), QApplication::font());
                // The caption is not cut short by the button's edges.
                const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin);
                // Rounded up, as part of a pixel still takes a whole one: 80.2 counts as 81.
                const int needed =
                    int(std::ceil(
                        QFontMetricsF(button->font()).horizontalAdvance(button->text()))) +
                    2 * margin;
                EXPECT_LE(needed, button->width());
                tightest = std::min(tightest, button->width() - needed);
            }
        }
        // Grown for the captions, then no more than that.
        if (f.x > f.xByCell + 1e-9) {
            // When a caption forced the growth, the tightest button may have at most 2 pixels to
            // spare. When the font's cell alone was enough, spare room is expected and has no
            // limit.
            EXPECT_LE(tightest, 2);
        }
    }

private:
    QFont original_;
};

TEST_F(Scaled, EveryControlSitsOnItsPageAtItsScaledPlaceWithItsCaptionWhole) {
    expectTheWholeLayoutScaled();
}

TEST_F(Scaled, ResizingTheWindowMovesNoControl) {
    std::vector<QRect> before;
    for (const Placement& p : placements)
        before.push_back(control(p.name)->geometry());
    // The tab control is checked as well, because its pages carry the controls: they would keep
    // their places within a page that had moved.
    const QRect tabsBefore = tabs()->geometry();
    form->resize(2400, 1400);
    QApplication::processEvents();
    EXPECT_EQ(tabs()->geometry(), tabsBefore);
    // The rectangles were collected in the table's order, so the same index means the same
    // control.
    for (std::size_t i = 0; i < std::size(placements); ++i)
        EXPECT_EQ(control(placements[i].name)->geometry(), before[i]) << placements[i].name;
}

// The default 9-point font at 144 dots per inch: what QT_FONT_DPI=144 gives
// on a desktop (the offscreen platform of the tests keeps 96).
class ScaledAt144Dpi : public Scaled {
protected:
    std::optional<int> fontPixels() const override {
        // 144 / 96 is 1.5, and a 9-point font is 12 pixels high at 96 dots per inch, which makes
        // 18.
        return int(std::lround(QFontInfo(QApplication::font()).pixelSize() * 1.5));
    }
};

TEST_F(ScaledAt144Dpi, EveryControlSitsAtItsScaledPlaceWithItsCaptionWhole) {
    // Shows that the larger font really was in force; the layout check would also pass at the
    // default size.
    EXPECT_GE(QFontInfo(QApplication::font()).pixelSize(), 18);
    expectTheWholeLayoutScaled();
}

// A fixed size, so the factors here do not depend on the desktop's default font.
class ScaledAt16Pixels : public Scaled {
protected:
    std::optional<int> fontPixels() const override { return 16; }
};

TEST_F(ScaledAt16Pixels, EveryControlSitsAtItsScaledPlaceWithItsCaptionWhole) {
    EXPECT_EQ(QFontInfo(form->font()).pixelSize(), 16);
    // DejaVu Sans at 16 px has a cell of about 8.11 × 18.64.
    const Factors f = factors();
    // About 18.64 / 13 = 1.43, well clear of 1, so a window that did not scale at all would fail.
    EXPECT_GT(f.y, 1.3);
    EXPECT_GE(f.x, f.xByCell);
    expectTheWholeLayoutScaled();
}

TEST_F(Layout, TabMovesThroughTheViewTabInItsFocusOrder) {
    // Nine steps cover the eight buttons and end at the grid, which is last in the order.
    EXPECT_EQ(focusOrder(0, "button1", 9),
              (QStringList{"button1", "button2", "button3", "button4", "button5", "button6",
                           "button7", "button8", "dataGridView1"}));
}

TEST_F(Layout, TabMovesThroughTheAddTabInItsFocusOrder) {
    // The Add tab has seven buttons, so eight steps reach its grid.
    EXPECT_EQ(focusOrder(1, "button12", 8),
              (QStringList{"button12", "button22", "button32", "button42", "button52", "button62",
                           "button72", "dataGridView2"}));
}

struct CategoryColumns {
    int index;
    const char* viewButton;
    const char* addButton;
    // The count and the last caption are written out here to check columnCaptions() itself, which
    // the grids are then compared with.
    int columns;
    const char* lastCaption;
};

void PrintTo(const CategoryColumns& c, std::ostream* out) {
    *out << categoryFileName(c.index).toStdString();
}

// One instance runs for each row of CategoryColumns; GetParam() gives the row.
class Columns : public FormTest, public ::testing::WithParamInterface<CategoryColumns> {};

TEST_P(Columns, BothTabsShowTheCategorysColumns) {
    const CategoryColumns& c = GetParam();
    const QStringList expected = columnCaptions(c.index);
    // ASSERT, because a wrong count would make first(), last() and the column loop below
    // meaningless.
    ASSERT_EQ(expected.size(), c.columns);
    EXPECT_EQ(expected.first(), "Цена");
    EXPECT_EQ(expected.last(), c.lastCaption);

    press(c.viewButton);
    EXPECT_EQ(form->currentobj, c.index);
    ASSERT_NE(form->data, nullptr);
    // The view shows the very object that form->data owns, not a copy of it.
    EXPECT_EQ(view()->model(), form->data.get());
    EXPECT_EQ(horizontalCaptions(view()->model()), expected);
    EXPECT_EQ(view()->model()->rowCount(), 0);

    // The view button has already set the index that the Add button should set. A value no
    // category has makes the second write visible.
    form->currentobj = -1;
    press(c.addButton);
    EXPECT_EQ(form->currentobj, c.index);
    EXPECT_EQ(horizontalCaptions(entry()->model()), expected);
    // The Add tab offers a single row for the new record, and its cells hold no item until
    // something is entered.
    ASSERT_EQ(entry()->rowCount(), 1);
    for (int col = 0; col < c.columns; ++col)
        EXPECT_EQ(entry()->item(0, col), nullptr) << "column " << col << " has a value";
}

TEST_P(Columns, LongCaptionsWrapInsideATallerHeader) {
    const CategoryColumns& c = GetParam();
    press(c.viewButton);
    QHeaderView* header = view()->horizontalHeader();
    const QFontMetrics metrics = header->fontMetrics();
    for (int col = 0; col < header->count(); ++col) {
        const QString caption = header->model()->headerData(col, Qt::Horizontal).toString();
        // Lays the caption out in the section's width less 8 pixels, with 1000 of height so that
        // the wrapping is never cut off. The result is the space the text really needs.
        const QRect needed = metrics.boundingRect(QRect(0, 0, header->sectionSize(col) - 8, 1000),
                                                  Qt::AlignCenter | Qt::TextWordWrap, caption);
        // Word wrap does not break inside a word, so one word too long for its column shows up as
        // a width beyond the section.
        EXPECT_LE(needed.width(), header->sectionSize(col)) << caption.toStdString();
        EXPECT_LE(needed.height(), header->height()) << caption.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCategory, Columns,
    ::testing::Values(CategoryColumns{0, "button1", "button12", 9, "Время доставки"},
                      CategoryColumns{1, "button2", "button22", 8, "Номер пункта приёма"},
                      CategoryColumns{2, "button3", "button32", 10, "Название скидки"},
                      CategoryColumns{3, "button4", "button42", 10, "Название подарка"},
                      CategoryColumns{4, "button5", "button52", 9, "Вес"},
                      CategoryColumns{5, "button6", "button62", 9, "Сложность ремонта"}),
    [](const auto& info) {
        // Test names may not contain a dot, so the extension is dropped: Delivery.txt gives
        // Delivery.
        return QFileInfo(categoryFileName(info.param.index)).completeBaseName().toStdString();
    });

// The button of the category each tab shows stays pressed, and only it.
TEST_F(Layout, EachTabsCategoryButtonStaysPressed) {
    const char* viewButtons[] = {"button1", "button2", "button3", "button4", "button5", "button6"};
    const char* entryButtons[] = {"button12", "button22", "button32",
                                  "button42", "button52", "button62"};
    // Returns the names of the buttons that are down. Comparing that list with a single name
    // checks both that the button is pressed and that the others are not.
    const auto pressed = [&](const auto& names) {
        QStringList down;
        for (const char* name : names) {
            auto* button = control<QPushButton>(name);
            EXPECT_TRUE(button->isCheckable()) << name;
            if (button->isChecked())
                down << name;
        }
        return down;
    };
    QLabel* entryCategory = control<QLabel>("label4");
    EXPECT_TRUE(pressed(viewButtons).isEmpty());
    EXPECT_TRUE(pressed(entryButtons).isEmpty());
    EXPECT_EQ(entryCategory->text(), "Новая запись:\nкатегория не выбрана");

    // Each tab keeps its own choice: button4 on the View tab stays down while the Add tab goes
    // from none to button52.
    press("button4");
    EXPECT_EQ(pressed(viewButtons), QStringList{"button4"});
    EXPECT_TRUE(pressed(entryButtons).isEmpty());
    press("button52");
    EXPECT_EQ(pressed(viewButtons), QStringList{"button4"});
    EXPECT_EQ(pressed(entryButtons), QStringList{"button52"});
    EXPECT_EQ(entryCategory->text(), "Новая запись:\nНа утилизацию");
    press("button2");
    press("button12");
    EXPECT_EQ(pressed(viewButtons), QStringList{"button2"});
    EXPECT_EQ(pressed(entryButtons), QStringList{"button12"});
    EXPECT_EQ(entryCategory->text(), "Новая запись:\nС доставкой");
    // A second click on the pressed button leaves it pressed.
    press("button12");
    press("button2");
    EXPECT_EQ(pressed(entryButtons), QStringList{"button12"});
    EXPECT_EQ(pressed(viewButtons), QStringList{"button2"});

    // Declined, the switch leaves the button of the category still shown.
    type(0, "45990");
    // Queued before the click, because the question opens while press() is still running and the
    // watcher's timer answers it there. The typed value is what makes the window ask.
    dialogs.expectAndAnswer("Отмена");
    press("button42");
    // A click checks a checkable button by itself, so a declined switch has to undo that for
    // button42 and leave button12 down.
    EXPECT_EQ(pressed(entryButtons), QStringList{"button12"});
    EXPECT_EQ(entryCategory->text(), "Новая запись:\nС доставкой");
}

// The Add tab's note of the category sits in the free space under the
// category buttons, above the outcome, each text whole in its box.
TEST_F(Layout, TheEntryCategoryNoteSitsInTheAddTabsFreeSpace) {
    QLabel* note = control<QLabel>("label4");
    QLabel* outcome = control<QLabel>("label3");
    EXPECT_EQ(note->parentWidget()->objectName(), "tabPage2");
    // Both labels share the column with the buttons, so they are checked against each other first
    // and then against every control.
    EXPECT_FALSE(note->geometry().intersects(outcome->geometry()));
    for (const char* name : {"button12", "button22", "button32", "button42", "button52", "button62",
                             "button72", "dataGridView2"}) {
        EXPECT_FALSE(note->geometry().intersects(control(name)->geometry())) << name;
        EXPECT_FALSE(outcome->geometry().intersects(control(name)->geometry())) << name;
    }
    for (const char* button :
         {"button12", "button22", "button32", "button42", "button52", "button62"}) {
        // Each category writes a different text into the note, so each is measured. Nothing has
        // been typed, so switching opens no question.
        press(button);
        // Wrapped in the label's own box; a result larger than that box means the text would be
        // cut.
        const QRect needed = note->fontMetrics().boundingRect(
            note->contentsRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, note->text());
        EXPECT_LE(needed.height(), note->contentsRect().height()) << note->text().toStdString();
        EXPECT_LE(needed.width(), note->contentsRect().width()) << note->text().toStdString();
    }
}

TEST_F(Layout, AnotherViewButtonReplacesTheWholeTable) {
    press("button3");
    // Kept only to compare addresses: the next press replaces the model, so this pointer must not
    // be followed afterwards.
    const CategoryTableModel* first = form->data.get();
    press("button2");
    EXPECT_NE(form->data.get(), first);
    EXPECT_EQ(horizontalCaptions(view()->model()), columnCaptions(1));
}

TEST_F(Layout, InitPutsOneDefaultRecordPerCategoryIntoTheGrid) {
    form->init();
    // The cast gives the stored pointer a class type that dynamic_cast can examine, so the lines
    // below test the real type of each record.
    auto cell = [&](int i, int j) { return static_cast<Interface*>(store.Matrix._get(i, j)); };
    EXPECT_NE(dynamic_cast<Delivery*>(cell(0, 0)), nullptr);
    EXPECT_NE(dynamic_cast<NotDelivery*>(cell(0, 1)), nullptr);
    EXPECT_NE(dynamic_cast<Discount*>(cell(0, 2)), nullptr);
    EXPECT_NE(dynamic_cast<Gift*>(cell(1, 0)), nullptr);
    // Three cells to a row: category k lies at row k / 3, column k % 3, so category 4 is at row 1,
    // column 1.
    EXPECT_NE(dynamic_cast<Util*>(cell(1, 1)), nullptr);
    const auto* repair = dynamic_cast<Repair*>(cell(1, 2));
    ASSERT_NE(repair, nullptr);
    EXPECT_EQ(repair->repairdifficult, "Unknown difficult");
    // Six records fill two rows, and the third stays null; code that reads the matrix has to
    // expect that.
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(cell(2, j), nullptr);
    // The matrix is separate from the category lists: filling it adds nothing to the sizes that
    // store.size() reports.
    EXPECT_EQ(totalRecords(), 0u);
}

} // namespace
