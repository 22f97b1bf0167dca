// What the window's controls do: every button, key and action is wired
// here, to a click handler or a part of the window (MyForm.h).

#include "MyForm.h"

#include "Corrections.h"
#include "FolderChoice.h"
#include "KeyboardAccess.h"
#include "OutputCommands.h"
#include "RecordCellDelegate.h"
#include "RecordEditing.h"
#include "RussianCounts.h"
#include "SearchWindow.h"
#include "StatusLine.h"
#include "ViewTab.h"
#include "WindowFit.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <array>

namespace DevicleForm {

void MyForm::connectButtons() {
    using Click = void (MyForm::*)();
    constexpr std::array<Click, CategoryCount> viewClicks = {
        &MyForm::button1_Click, &MyForm::button2_Click, &MyForm::button3_Click,
        &MyForm::button4_Click, &MyForm::button5_Click, &MyForm::button6_Click};
    constexpr std::array<Click, CategoryCount> entryClicks = {
        &MyForm::button12_Click, &MyForm::button22_Click, &MyForm::button32_Click,
        &MyForm::button42_Click, &MyForm::button52_Click, &MyForm::button62_Click};
    for (int k = 0; k < CategoryCount; ++k) {
        connect(viewButtons[k], &QPushButton::clicked, this, viewClicks[std::size_t(k)]);
        connect(entryButtons[k], &QPushButton::clicked, this, entryClicks[std::size_t(k)]);
    }
    // After the button's command: once it has run (or was refused, or asked
    // and was declined), the buttons show the category actually shown.
    for (QPushButton* button : viewButtons + entryButtons)
        connect(button, &QPushButton::clicked, this, &MyForm::showChosenCategories);
    connect(button7, &QPushButton::clicked, this, &MyForm::button7_Click);
    connect(button8, &QPushButton::clicked, this, &MyForm::button8_Click);
    connect(button72, &QPushButton::clicked, this, &MyForm::button72_Click);

    connect(filterTimer, &QTimer::timeout, this, &MyForm::filterTimer_Tick);
    connect(textBox1, &QLineEdit::textChanged, this, &MyForm::textBox1_TextChanged);
    // Return filters at once.
    connect(textBox1, &QLineEdit::returnPressed, this, [this] {
        filterTimer->stop();
        filterTimer_Tick();
    });
}

// The commands on keys, each a QAction: the load, save and add commands of
// the buttons, the guide, the filter, and the corrections, which the view
// grid's context menu lists after the output commands.
void MyForm::addCommands() {
    const auto command = [this](QWidget* on, const char* name, const QString& text,
                                const QList<QKeySequence>& keys, Qt::ShortcutContext context,
                                const std::function<void()>& run) {
        auto* action = new QAction(text, on);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcuts(keys);
        action->setShortcutContext(context);
        connect(action, &QAction::triggered, this, run);
        on->addAction(action);
        return action;
    };
    loadAction = command(this, "loadFiles", button7->text(), {QKeySequence(Qt::CTRL | Qt::Key_O)},
                         Qt::WindowShortcut, [this] { button7_Click(); });
    saveAction = command(this, "saveFiles", button8->text(), {QKeySequence(Qt::CTRL | Qt::Key_S)},
                         Qt::WindowShortcut, [this] { button8_Click(); });
    // Also while a cell is being edited: the editor is a child of the grid.
    addRecordAction =
        command(dataGridView2, "addRecord", button72->text(),
                {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
                Qt::WidgetWithChildrenShortcut, [this] { button72_Click(); });
    // The operator's guide, as the package installs it.
    command(this, "openGuide", QStringLiteral("Руководство оператора"), {QKeySequence(Qt::Key_F1)},
            Qt::WindowShortcut, [this] { guarded([this] { openGuide(guidePlaces); }); });
    command(this, "findInView", QStringLiteral("Фильтр"), {QKeySequence(Qt::CTRL | Qt::Key_F)},
            Qt::WindowShortcut, [this] {
                tabControl1->setCurrentWidget(tabPage1);
                textBox1->setFocus(Qt::ShortcutFocusReason);
                textBox1->selectAll();
            });
}

// The parts that bring commands of their own: the output commands, the
// corrections, the search, the folder choice, and the keys and names that
// make the window usable without a mouse.
void MyForm::installCommandParts() {
    // The caption's "[*]" follows the records added and not yet saved,
    // whichever command or restore added them and whichever save wrote them.
    // A save may mark them on its worker thread; the count comes with the
    // signal, queued, so the store is not read meanwhile.
    connect(&store.events(), &StoreEvents::pendingChanged, this,
            [this](std::size_t pending) { setWindowModified(pending > 0); });
    setWindowModified(store.changeCount() > 0);
    connect(viewCellDelegate, &RecordCellDelegate::refused, this,
            [this](const QString& why) { status->show(why, why); });
    // A value taken replaces whatever the status said, a refusal above all.
    connect(viewCellDelegate, &RecordCellDelegate::accepted, this, [this](const QModelIndex& cell) {
        const QString caption = cell.model()->headerData(cell.column(), Qt::Horizontal).toString();
        const QString left = countText(store.changeCount());
        const QString text = QStringLiteral("Изменено: «%1». Не сохранено: %2.").arg(caption, left);
        status->show({text, QStringLiteral("Не сохранено: %1.").arg(left)}, text);
    });

    // Copy, export, print, totals and the summary of what the view shows,
    // each one of the window's commands.
    const OutputHost host{
        [this](const std::function<void()>& command) { runOutputCommand(command); },
        [this](OutputJob output) { startOutputJob(std::move(output)); }};
    installOutputCommands(*this, store, dataGridView1, tabControl1, host);
    addCorrectionCommands();
    windowFit = new WindowFit(this, tabControl1, {dataGridView1, dataGridView2}, dataGridView1);
    // Ctrl+Shift+F: a record of any category, shown where it lies.
    installSearchCommand(*this, dataGridView1, store, host,
                         [this](int category, std::size_t position) {
                             guarded([&] { viewTab->showFoundRecord(category, position); });
                         });
    installKeyboardAccess(*this, tabControl1, {viewButtons, entryButtons});
    folderChoice = new FolderChoice(this, dataGridView1, {button7, button8},
                                    [this](const QString& folder) { switchFolder(folder); });
    showPlace();
}

// Delete, undo and redo, on keys and in the grid's context menu after the
// output commands.
void MyForm::addCorrectionCommands() {
    auto* line = new QAction(dataGridView1);
    line->setSeparator(true);
    dataGridView1->addAction(line);

    deleteAction = new QAction(QStringLiteral("Удалить записи"), dataGridView1);
    deleteAction->setObjectName(QStringLiteral("deleteRecords"));
    deleteAction->setShortcut(QKeySequence::Delete);
    deleteAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(deleteAction, &QAction::triggered, this,
            [this] { guarded([this] { corrections->deleteSelectedRecords(); }); });
    dataGridView1->addAction(deleteAction);

    // Across categories and tabs: the whole window's. Each names the step it
    // would take, and nothing when there is none.
    undoAction = new QAction(this);
    undoAction->setObjectName(QStringLiteral("undoEdit"));
    undoAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z)});
    connect(undoAction, &QAction::triggered, this,
            [this] { guarded([this] { corrections->takeStep(true); }); });
    redoAction = new QAction(this);
    redoAction->setObjectName(QStringLiteral("redoEdit"));
    redoAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    connect(redoAction, &QAction::triggered, this,
            [this] { guarded([this] { corrections->takeStep(false); }); });
    for (QAction* action : {undoAction, redoAction}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        dataGridView1->addAction(action);
    }
    corrections = std::make_unique<Corrections>(*this);
    corrections->showStepActions();
}

} // namespace DevicleForm
