// The window without a mouse: Alt+1 … Alt+6 for the category buttons of
// the tab in front, Ctrl+Tab and Ctrl+Shift+Tab from anywhere, every
// command's shortcut in its tooltip; and for a screen reader, every
// control with an accessible name.
#include "FormFixture.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <gmock/gmock.h>
#include <set>

using ::testing::HasSubstr;

namespace {

// Sends key presses to whichever control has the focus and checks the tab in front, the category
// shown and the columns that follow from them. The later tests press no shortcut: they read the
// tooltips of buttons and actions, and walk the accessible tree from the window down. The key
// tests need an active window, so SetUp waits for one; after that each test chooses the tab and
// the focus itself before it sends a key.
class Keyboard : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        form->activateWindow();
        // With no active window there is no focus widget, and key() would fail at its first check.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // The key as the window system delivers it to the focused control.
    static void key(Qt::Key k, Qt::KeyboardModifiers modifiers) {
        // Looked up at each call, because the key before may have moved the focus. A failed ASSERT
        // here leaves only this helper, not the test that called it.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, k, modifiers);
    }
};

TEST_F(Keyboard, AltAndADigitPressTheCategoryButtonsOfTheTabInFront) {
    for (int k = 0; k < CategoryCount; ++k) {
        tabs()->setCurrentIndex(0);
        view()->setFocus();
        // Qt's digit keys have consecutive codes, so k = 0 gives Key_1 and k = 5 gives Key_6.
        key(Qt::Key(Qt::Key_1 + k), Qt::AltModifier);
        ASSERT_NE(form->data, nullptr);
        EXPECT_EQ(form->data->category(), k);
        EXPECT_EQ(form->currentobj, k);
    }
    // The first loop ended with category 5 on the View tab. The same six keys now go to the Add
    // tab, and form->data must stay at 5 through all of them.
    for (int k = 0; k < CategoryCount; ++k) {
        tabs()->setCurrentIndex(1);
        entry()->setFocus();
        key(Qt::Key(Qt::Key_1 + k), Qt::AltModifier);
        EXPECT_EQ(horizontalCaptions(entry()->model()), columnCaptions(k));
        // The View tab still shows the category chosen last there.
        EXPECT_EQ(form->data->category(), CategoryCount - 1);
    }
}

TEST_F(Keyboard, CtrlTabSwitchesTabsAlsoFromInsideAGridAndItsEditor) {
    press("button1");
    view()->setFocus();
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs()->currentIndex(), 1);
    press("button12");
    entry()->setFocus();
    entry()->setCurrentCell(0, 2);
    QTest::keyClick(entry(), Qt::Key_F2);
    // The next key has to start from an open editor; without this check the test could pass from
    // the grid alone.
    ASSERT_NE(entry()->indexWidget(entry()->model()->index(0, 2)), nullptr);
    // Shift+Tab reaches a widget as Key_Backtab, not as Key_Tab with Shift.
    key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tabs()->currentIndex(), 0);
    view()->setFocus();
    // With two tabs the steps wrap round: back from tab 0 gives 1, and forward from 1 gives 0.
    key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tabs()->currentIndex(), 1);
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs()->currentIndex(), 0);
}

TEST_F(Keyboard, EveryCommandsTooltipNamesItsShortcut) {
    // Alt+1 to Alt+6 stand here twice, once for each tab's buttons, as the digits serve the tab in
    // front.
    const std::pair<const char*, const char*> buttons[] = {
        {"button1", "Alt+1"},  {"button2", "Alt+2"},  {"button3", "Alt+3"},
        {"button4", "Alt+4"},  {"button5", "Alt+5"},  {"button6", "Alt+6"},
        {"button7", "Ctrl+O"}, {"button8", "Ctrl+S"}, {"button12", "Alt+1"},
        {"button22", "Alt+2"}, {"button32", "Alt+3"}, {"button42", "Alt+4"},
        {"button52", "Alt+5"}, {"button62", "Alt+6"}, {"button72", "Ctrl+Enter"},
    };
    for (const auto& [name, keys] : buttons)
        EXPECT_THAT(control(name)->toolTip().toStdString(), HasSubstr(keys)) << name;
    int withKeys = 0;
    for (QAction* action : form->findChildren<QAction*>()) {
        if (action->shortcut().isEmpty())
            continue;
        ++withKeys;
        EXPECT_THAT(action->toolTip().toStdString(),
                    HasSubstr(action->shortcut().toString(QKeySequence::NativeText).toStdString()))
            << action->text().toStdString();
    }
    // Keeps the loop from passing because it found no action with a shortcut.
    EXPECT_GE(withKeys, 8);
}

// The accessible tree as Orca walks it: every control shown on either tab
// has a name, and the window's own controls a description too.
TEST_F(Keyboard, EveryControlHasAnAccessibleName) {
    // Gives the view grid a model, so that the tree is walked with a table that has columns.
    press("button1");
    // Only nodes of these roles must have a name; the walk passes through the others to their
    // children.
    const std::set<QAccessible::Role> named = {
        QAccessible::PushButton,   QAccessible::Table,       QAccessible::StaticText,
        QAccessible::EditableText, QAccessible::PageTabList, QAccessible::PageTab,
        QAccessible::Dialog,       QAccessible::Window,      QAccessible::CheckBox};
    for (int tab = 0; tab < 2; ++tab) {
        tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
        QStringList unnamed;
        int seen = 0;
        // A std::function, because the lambda has to call itself by name. Depth starts at 0 for
        // the window, and nodes below depth 12 are left out, which bounds the recursion.
        std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node,
                                                                   int depth) {
            if (!node || depth > 12)
                return;
            // Invisible nodes are not judged, so the tab behind is covered only when its own pass
            // brings it to the front.
            if (named.count(node->role()) && !node->state().invisible) {
                ++seen;
                if (node->text(QAccessible::Name).trimmed().isEmpty())
                    unnamed << QStringLiteral("%1 (role %2)")
                                   .arg(node->object() ? node->object()->objectName() : "?")
                                   .arg(int(node->role()));
            }
            // Inside a grid only its header and cells: a table's cells are
            // named by their texts.
            if (node->role() == QAccessible::Table)
                return;
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i), depth + 1);
        };
        walk(QAccessible::queryAccessibleInterface(form.get()), 0);
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
        // Counted for each tab: an empty or cut-off tree would otherwise leave unnamed empty and
        // pass.
        EXPECT_GE(seen, 12);
    }
    // Asked for by object, not through the walk, so controls of both tabs are checked whichever is
    // in front.
    for (const char* name : {"button1", "button7", "button72", "dataGridView1", "dataGridView2",
                             "textBox1", "label1", "label2", "label3", "label4", "tabControl1"}) {
        QWidget* widget = control(name);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << name;
        EXPECT_FALSE(node->text(QAccessible::Description).isEmpty()) << name;
    }
}

} // namespace
