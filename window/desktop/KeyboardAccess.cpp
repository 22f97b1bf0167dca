/*
 * Makes the window's shortcuts, writes them into tooltips and gives the controls their accessible
 * texts. The steps run in that order because the last one copies a button's finished tooltip into
 * its empty description. Controls are found by object name through the two tables, and a name that
 * is not found is skipped, so renaming a control silently drops its texts. Tooltips and
 * descriptions are written once, at installation, and do not follow later changes of a caption,
 * shortcut or title.
 */
#include "KeyboardAccess.h"

#include <QAbstractButton>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QWidget>

namespace {

// What each control of the window is, for a screen reader, by its name.
struct Described {
    const char* name;
    const char* accessibleName;
    const char* description;
};

const Described described[] = {
    {"tabControl1", "Вкладки", "«Просмотр» и «Добавление»; Ctrl+Tab переключает"},
    {"tabPage1", "Просмотр", "Записи выбранной категории, загрузка и сохранение файлов"},
    {"tabPage2", "Добавление", "Новая запись выбранной категории"},
    {"dataGridView1", "Записи категории",
     "Таблица записей категории; F2 — изменить ячейку, Delete — удалить записи, Shift+F10 — "
     "меню"},
    {"dataGridView2", "Строка ввода новой записи",
     "Значения новой записи по столбцам; Ctrl+Enter — добавить"},
    {"textBox1", "Фильтр", "Показать только записи с этим текстом в ячейке; Ctrl+F"},
    {"label1", "Число записей", "Категория и число записей, которые показывает таблица"},
    {"label2", "Итог последней команды", "Что сделала последняя команда; щелчок — подробности"},
    {"label3", "Итог последней команды", "Что сделала последняя команда; щелчок — подробности"},
    {"label4", "Категория новой записи", "Категория, запись которой добавит «Добавить»"},
    {"outputTotals", "Итоги таблицы", "Число записей и суммы выделенного столбца"},
};

// The commands' own tooltips, which the shortcut then follows.
struct Command {
    const char* name;
    const char* toolTip;
    // Only text for the tooltip: no shortcut is made from it here, so it has to be kept in step
    // with the button's real one.
    const char* keys;
};

const Command commands[] = {
    {"button7", "Загрузить записи всех шести категорий из их файлов", "Ctrl+O"},
    {"button8", "Сохранить новые и изменённые записи в файлы категорий", "Ctrl+S"},
    {"button72", "Добавить запись из строки ввода", "Ctrl+Enter"},
};

// Leaves a tip that already names the keys as it is, so a second pass adds nothing. «Сохранить»
// with Ctrl+S becomes «Сохранить. Ctrl+S», and an empty tip becomes the keys alone.
QString withKeys(const QString& tip, const QString& keys) {
    if (keys.isEmpty() || tip.contains(keys))
        return tip;
    return tip.isEmpty() ? keys : tip + QStringLiteral(". ") + keys;
}

// Alt+1 … Alt+6: the category buttons of the tab in front, top to bottom.
void addCategoryKeys(QWidget& window, QTabWidget* tabs,
                     const QList<QList<QPushButton*>>& categoryButtonsByTab) {
    for (int k = 0; k < 6; ++k) {
        // Qt's digit keys have consecutive codes, so k = 2 gives Alt+3. The window owns the
        // shortcut.
        auto* press = new QShortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + k)), &window);
        press->setObjectName(QStringLiteral("categoryKey%1").arg(k + 1));
        press->setContext(Qt::WindowShortcut);
        // The lambda keeps its own copy of the lists but not of the buttons, which must live as
        // long as the window can receive the shortcut.
        QObject::connect(press, &QShortcut::activated, &window, [tabs, categoryButtonsByTab, k] {
            // The tab is looked up at each press, so one shortcut serves all tabs. The index is -1
            // when there are no pages, and a page without a list of buttons ignores the key.
            const int tab = tabs->currentIndex();
            if (tab < 0 || tab >= categoryButtonsByTab.size())
                return;
            // `value` gives a null pointer when the tab has fewer than k + 1 buttons.
            QPushButton* button = categoryButtonsByTab[tab].value(k);
            if (button && button->isEnabled())
                button->click();
        });
        // The button at place k of every tab gets the tooltip now, whichever tab is in front.
        for (const QList<QPushButton*>& buttons : categoryButtonsByTab) {
            if (QPushButton* button = buttons.value(k)) {
                // The first tab's buttons show records and the others' start a new one. The lists
                // are compared by content, not by position.
                const QString tip =
                    buttons == categoryButtonsByTab.value(0)
                        ? QStringLiteral("Показать записи категории «%1»").arg(button->text())
                        : QStringLiteral("Новая запись категории «%1»").arg(button->text());
                button->setToolTip(withKeys(tip, press->key().toString(QKeySequence::NativeText)));
            }
        }
    }
}

// Steps through the tabs in a circle: going on from the last page leads to the first, and back
// from the first to the last.
void addTabKeys(QWidget& window, QTabWidget* tabs) {
    // Window-wide, so that a grid, which takes Tab for its cells, lets them by.
    const auto step = [tabs](int by) {
        const int count = tabs->count();
        // Adding `count` keeps the left side of % from going negative: from page 0 of 2, a step of
        // -1 gives (0 - 1 + 2) % 2 = 1. An empty tab control would divide by zero, hence the
        // check.
        if (count > 0)
            tabs->setCurrentIndex((tabs->currentIndex() + by + count) % count);
    };
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), &window);
    next->setObjectName(QStringLiteral("nextTabKey"));
    next->setContext(Qt::WindowShortcut);
    QObject::connect(next, &QShortcut::activated, &window, [step] { step(1); });
    auto* previous = new QShortcut(&window);
    previous->setObjectName(QStringLiteral("previousTabKey"));
    // Qt usually reports Tab with Shift held as Key_Backtab, with or without the Shift modifier,
    // so each form is listed.
    previous->setKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                       QKeySequence(Qt::CTRL | Qt::Key_Backtab)});
    previous->setContext(Qt::WindowShortcut);
    QObject::connect(previous, &QShortcut::activated, &window, [step] { step(-1); });
}

// Every command's tooltip ends with its keys.
void nameCommandKeys(QWidget& window) {
    for (const Command& command : commands) {
        if (auto* button = window.findChild<QPushButton*>(QString::fromLatin1(command.name)))
            button->setToolTip(
                withKeys(QString::fromUtf8(command.toolTip), QString::fromLatin1(command.keys)));
    }
    // Every action of the window and of its grids, as menus and tooltips
    // show them.
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->isSeparator() || action->shortcut().isEmpty())
            continue;
        // The & marks the mnemonic letter in a menu and would show up as a plain character in a
        // tooltip.
        const QString text = action->text().remove(u'&');
        // Without a tooltip of its own, QAction returns one made from its text, so equality with
        // the text counts as none set.
        const QString tip = action->toolTip() == action->text() || action->toolTip().isEmpty()
                                ? text
                                : action->toolTip();
        action->setToolTip(withKeys(tip, action->shortcut().toString(QKeySequence::NativeText)));
    }
}

// Names and descriptions for a screen reader.
void describeControls(QWidget& window) {
    for (const Described& control : described) {
        if (auto* widget = window.findChild<QWidget*>(QString::fromLatin1(control.name))) {
            widget->setAccessibleName(QString::fromUtf8(control.accessibleName));
            widget->setAccessibleDescription(QString::fromUtf8(control.description));
        }
    }
    // Runs after the table, so that a description given there wins over the tooltip.
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->accessibleDescription().isEmpty())
            button->setAccessibleDescription(button->toolTip());
    }
    // The grids' corner button selects every cell.
    for (QTableView* grid : window.findChildren<QTableView*>()) {
        // The corner button's class is private to Qt, so it is found as a direct child of the
        // grid. Buttons placed in cells belong to the viewport and are left out.
        for (QAbstractButton* corner :
             grid->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)) {
            corner->setAccessibleName(QStringLiteral("Выделить всё"));
            corner->setAccessibleDescription(QStringLiteral("Выделить все ячейки таблицы"));
        }
    }
    // "[*]" is Qt's placeholder for the mark of unsaved changes; it is removed from a copy, and
    // the title itself keeps it.
    window.setAccessibleName(window.windowTitle().remove(QStringLiteral("[*]")));
    window.setAccessibleDescription(
        QStringLiteral("Учёт бытовой техники: записи шести категорий, вкладки «Просмотр» и "
                       "«Добавление»"));
}

} // namespace

// A second call would make every shortcut twice, and Qt does not emit `activated` for an ambiguous
// key.
void installKeyboardAccess(QWidget& window, QTabWidget* tabs,
                           const QList<QList<QPushButton*>>& categoryButtonsByTab) {
    addCategoryKeys(window, tabs, categoryButtonsByTab);
    addTabKeys(window, tabs);
    nameCommandKeys(window);
    describeControls(window);
}
