// «Таблицы по размеру окна»: off, the layout's sizes stay at any window
// size; on, the tab control and both grids follow the window, and the
// window's size, place and maximised state come back at the next start.
#include "FormFixture.h"
#include "WindowFit.h"

#include <QAction>
#include <QSettings>
#include <cstdlib>
#include <string>

namespace {

// Turns the window's option action on and off, resizes or maximises the window, and compares the
// sizes of the tab control and the grids before and after. What one window leaves in QSettings is
// what the next window starts from, so the fixture empties the settings around each case and
// restart() destroys the old window before it builds the next. After restart() the member form is
// null, and a test reaches the new window's widgets only through the pointer it got back.
class GridsFollow : public FormTest {
protected:
    void SetUp() override {
        // Cleared before the base call, which builds and shows the window: an option left on by an
        // earlier case would otherwise be there at its start.
        QSettings().clear();
        FormTest::SetUp();
    }
    void TearDown() override {
        // The base destroys the window first, so that whatever it stored up to its end is cleared
        // as well.
        FormTest::TearDown();
        QSettings().clear();
    }

    QAction* option() const { return control<QAction>("gridsFollowWindow"); }

    // A second window over the same settings, as the next start makes it.
    std::unique_ptr<DevicleForm::MyForm> restart() {
        // The order matters: the settings must be complete before the next window reads them.
        form.reset();
        auto next = std::make_unique<DevicleForm::MyForm>(store);
        next->show();
        // EXPECT, since an ASSERT returns without a value and cannot stand in a function that
        // returns a pointer.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(next.get()));
        return next;
    }
};

TEST_F(GridsFollow, IsOffByDefaultAndInTheViewGridsMenuWithItsShortcut) {
    ASSERT_NE(option(), nullptr);
    EXPECT_TRUE(option()->isCheckable());
    EXPECT_FALSE(option()->isChecked());
    EXPECT_EQ(option()->text(), "Таблицы по размеру окна");
    // One action object belongs to both the grid and the form, so there is a single checked state
    // to keep.
    EXPECT_TRUE(view()->actions().contains(option()));
    EXPECT_TRUE(form->actions().contains(option()));
    EXPECT_EQ(option()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    EXPECT_TRUE(option()->toolTip().contains("Ctrl+Shift+L"));

    form->activateWindow();
    // Qt matches a window's shortcut only while that window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(option()->isChecked());
    // The choice is in the settings at once, without waiting for the window to close.
    EXPECT_TRUE(QSettings().value(WindowFit::followKey()).toBool());
}

struct Resize {
    bool follows;
    QSize by;
};

// gtest finds this overload by the argument's namespace; it must stay beside Resize.
void PrintTo(const Resize& r, std::ostream* out) {
    *out << (r.follows ? "following" : "fixed") << ", by " << r.by.width() << " x "
         << r.by.height();
}

// E.g. following_by_minus300_minus100.
std::string resizeName(const ::testing::TestParamInfo<Resize>& info) {
    // gtest allows only letters, digits and underscores here, so the sign is spelled out: 250 and
    // 0 give following_by_250_0.
    const auto number = [](int n) { return (n < 0 ? "minus" : "") + std::to_string(std::abs(n)); };
    return std::string(info.param.follows ? "following" : "fixed") + "_by_" +
           number(info.param.by.width()) + "_" + number(info.param.by.height());
}

// WithParamInterface adds GetParam() without a second Test base.
class GridSizes : public GridsFollow, public ::testing::WithParamInterface<Resize> {};

TEST_P(GridSizes, AfterAResizeTheGridsKeepOrFollow) {
    const Resize& r = GetParam();
    const QSize tabsBefore = tabs()->size();
    const QSize viewBefore = view()->size();
    const QSize entryBefore = entry()->size();
    const QPoint buttonBefore = control("button72")->pos();
    const QPoint viewAt = view()->pos();
    option()->setChecked(r.follows);
    form->resize(form->size() + r.by);
    QApplication::processEvents();
    // The widgets take the whole difference: following by 400 x 300 makes each 400 wider and 300
    // taller; fixed expects no change.
    const QSize grown = r.follows ? r.by : QSize(0, 0);
    EXPECT_EQ(tabs()->size(), tabsBefore + grown);
    EXPECT_EQ(view()->size(), viewBefore + grown);
    // The entry grid's tab is not in front, yet its size must follow too.
    EXPECT_EQ(entry()->size(), entryBefore + grown);
    // The buttons stay at the left, the grids where they begin.
    EXPECT_EQ(control("button72")->pos(), buttonBefore);
    EXPECT_EQ(view()->pos(), viewAt);

    // Off again: the layout's sizes, in a window of its size.
    option()->setChecked(false);
    QApplication::processEvents();
    EXPECT_EQ(tabs()->size(), tabsBefore);
    EXPECT_EQ(view()->size(), viewBefore);
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, GridSizes,
                         ::testing::Values(Resize{false, {400, 300}}, Resize{true, {400, 300}},
                                           Resize{true, {-300, -100}}, Resize{false, {-300, -100}},
                                           Resize{true, {250, 0}}),
                         resizeName);

TEST_F(GridsFollow, TheOptionAndTheWindowsGeometryComeBackAtTheNextStart) {
    option()->setChecked(true);
    form->setGeometry(QRect(100, 80, 1500, 700));
    QApplication::processEvents();
    // Read back, since the window system may adjust the requested rectangle.
    const QRect placed = form->geometry();
    std::unique_ptr<DevicleForm::MyForm> next = restart();
    auto* action = next->findChild<QAction*>("gridsFollowWindow");
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isChecked());
    EXPECT_EQ(next->geometry(), placed);
    // The grids take the restored window's room.
    auto* grid = next->findChild<QTableView*>("dataGridView1");
    // At an unscaled font the layout's grid is 968 wide, so passing 1200 takes the restored width.
    EXPECT_GT(grid->width(), 1500 - 300);
    EXPECT_GT(grid->height(), 700 - 150);
    next.reset();
}

TEST_F(GridsFollow, AMaximisedWindowOpensMaximisedAgain) {
    option()->setChecked(true);
    form->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isMaximized(); }));
    std::unique_ptr<DevicleForm::MyForm> next = restart();
    // restart() calls plain show(), so the maximised state can only come from the settings.
    EXPECT_TRUE(QTest::qWaitFor([&] { return next->isMaximized(); }));
    // The roomy screen of the tests is 2560 pixels wide.
    auto* grid = next->findChild<QTableView*>("dataGridView1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid->width() > 2000; })) << grid->width();
    next.reset();
}

TEST_F(GridsFollow, WithTheOptionOffTheNextStartKeepsTheLayoutsSize) {
    const QSize layout = form->size();
    option()->setChecked(true);
    form->resize(1600, 900);
    QApplication::processEvents();
    option()->setChecked(false);
    std::unique_ptr<DevicleForm::MyForm> next = restart();
    // The size from before the option was on, not 1600 x 900.
    EXPECT_EQ(next->size(), layout);
    next.reset();
}

} // namespace
