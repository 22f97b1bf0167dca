#include "MyForm.h"

#include "BackgroundWork.h"
#include "CategoryInfo.h"
#include "CategoryLine.h"
#include "CategoryLoad.h"
#include "CategorySave.h"
#include "CellDelegate.h"
#include "CommandGuard.h"
#include "ConflictChoice.h"
#include "EntryRecord.h"
#include "FirstStart.h"
#include "FolderChoice.h"
#include "FolderPresence.h"
#include "FontScale.h"
#include "Guide.h"
#include "KeyboardAccess.h"
#include "OutputCommands.h"
#include "ProgramLife.h"
#include "RecordCellDelegate.h"
#include "RecordEditing.h"
#include "RecoveryFile.h"
#include "RowNumberHeaderView.h"
#include "RussianCounts.h"
#include "SearchWindow.h"
#include "StatusText.h"
#include "WindowFit.h"
#include "WindowLog.h"
#include "WrappingHeaderView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QUndoStack>
#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace DevicleForm {

namespace {

QPushButton* makeButton(QWidget* page, const char* name, const QString& caption, QRect geometry) {
    auto* button = new QPushButton(caption, page);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    return button;
}

QLabel* makeStatusLabel(QWidget* page, const char* name, QRect geometry) {
    auto* label = new QLabel(page);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// The width the columns of `view` share: the grid less its row numbers,
// its vertical scroll bar and its frame.
int columnsWidth(const QTableView* view) {
    return view->width() - 2 * view->frameWidth() - view->verticalHeader()->sizeHint().width() -
           view->verticalScrollBar()->sizeHint().width();
}

// The pointer shows that the window is busy while a sort or a filter runs
// on the window's thread.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// How long the filter waits after a key before it runs: typing a word
// filters once, not once per letter.
constexpr int filterPauseMs = 200;

const QString typedRowNote = QStringLiteral("В строке ввода осталась недобавленная запись.");

// The last words of a load's outcome, which a click on the label opens.
const QString detailsPointer = QStringLiteral("подробнее…");

} // namespace

MyForm::MyForm(Objects& store, QWidget* parent)
    : QWidget(parent), store(store), editing(std::make_unique<RecordEditing>(store, this)) {
    InitializeComponent();
    filenames = defaultCategoryFileNames();
}

MyForm::~MyForm() {
    // The view must let go of the model before the model goes.
    dataGridView1->setModel(nullptr);
}

void MyForm::InitializeComponent() {
    tabControl1 = new QTabWidget(this);
    tabPage1 = new QWidget;
    dataGridView1 = new QTableView(tabPage1);
    button8 =
        makeButton(tabPage1, "button8", QStringLiteral("Сохранить в файл"), {6, 299, 120, 23});
    button7 =
        makeButton(tabPage1, "button7", QStringLiteral("Загрузить из файла"), {6, 270, 120, 23});
    button6 = makeButton(tabPage1, "button6", categoryCaption(5), {6, 151, 97, 23});
    button5 = makeButton(tabPage1, "button5", categoryCaption(4), {6, 122, 97, 23});
    button4 = makeButton(tabPage1, "button4", categoryCaption(3), {6, 93, 97, 23});
    button3 = makeButton(tabPage1, "button3", categoryCaption(2), {6, 64, 97, 23});
    button2 = makeButton(tabPage1, "button2", categoryCaption(1), {6, 35, 97, 23});
    button1 = makeButton(tabPage1, "button1", categoryCaption(0), {6, 6, 97, 23});
    tabPage2 = new QWidget;
    dataGridView2 = new QTableWidget(tabPage2);
    button72 = makeButton(tabPage2, "button72", QStringLiteral("Добавить"), {6, 299, 94, 23});
    button62 = makeButton(tabPage2, "button62", categoryCaption(5), {6, 151, 94, 23});
    button52 = makeButton(tabPage2, "button52", categoryCaption(4), {6, 122, 94, 23});
    button42 = makeButton(tabPage2, "button42", categoryCaption(3), {6, 93, 94, 23});
    button32 = makeButton(tabPage2, "button32", categoryCaption(2), {6, 64, 94, 23});
    button22 = makeButton(tabPage2, "button22", categoryCaption(1), {6, 35, 94, 23});
    button12 = makeButton(tabPage2, "button12", categoryCaption(0), {6, 6, 94, 23});

    // Free space under the category buttons, left of the grids, that no
    // control of the layout uses.
    textBox1 = new QLineEdit(tabPage1);
    textBox1->setObjectName(QStringLiteral("textBox1"));
    textBox1->setGeometry(6, 180, 120, 22);
    textBox1->setPlaceholderText(QStringLiteral("Фильтр"));
    textBox1->setToolTip(
        QStringLiteral("Показать только записи, в ячейках которых есть этот "
                       "текст (без учёта регистра; «е» и «ё» не различаются). Ctrl+F"));
    textBox1->setClearButtonEnabled(true);
    label1 = makeStatusLabel(tabPage1, "label1", {6, 205, 120, 28});
    label2 = makeStatusLabel(tabPage1, "label2", {6, 236, 120, 31});
    label4 = makeStatusLabel(tabPage2, "label4", {6, 180, 122, 30});
    label3 = makeStatusLabel(tabPage2, "label3", {6, 213, 122, 80});
    for (QLabel* label : {label2, label3})
        onClick(label, [this] { openLoadDetails(); });
    makeCategoryGroups();

    tabControl1->setObjectName(QStringLiteral("tabControl1"));
    tabControl1->setGeometry(12, 12, 1114, 354);
    tabPage1->setObjectName(QStringLiteral("tabPage1"));
    tabPage1->setContentsMargins(3, 3, 3, 3);
    tabPage2->setObjectName(QStringLiteral("tabPage2"));
    tabPage2->setContentsMargins(3, 3, 3, 3);
    tabControl1->addTab(tabPage1, QStringLiteral("Просмотр"));
    tabControl1->addTab(tabPage2, QStringLiteral("Добавление"));
    tabControl1->setCurrentIndex(0);

    // The view edits the records it lists, as a spreadsheet does: F2, a
    // double click or typing opens a cell (RecordEditing checks and applies).
    dataGridView1->setObjectName(QStringLiteral("dataGridView1"));
    dataGridView1->setGeometry(132, 6, 968, 316);
    dataGridView1->setEditTriggers(QAbstractItemView::DoubleClicked |
                                   QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed);
    viewHeader = new WrappingHeaderView(dataGridView1);
    dataGridView1->setHorizontalHeader(viewHeader);
    // A click on a caption sorts, as in a spreadsheet, rather than selecting
    // the column: the header turns its arrow, the view asks the model to
    // sort. Enabling it sorts by the header's arrow at once, and a header
    // starts with its arrow on the first column, so the arrow is cleared
    // first: a new view lists the records in queue order.
    viewHeader->setSortIndicator(-1, Qt::AscendingOrder);
    dataGridView1->setSortingEnabled(true);
    dataGridView1->setVerticalHeader(new RowNumberHeaderView(dataGridView1));
    dataGridView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The caption's "[*]" follows the records added and not yet saved,
    // whichever command or restore added them and whichever save wrote them.
    // A save may mark them on its worker thread; the count comes with the
    // signal, queued, so the store is not read meanwhile.
    connect(&store.events(), &StoreEvents::pendingChanged, this,
            [this](std::size_t pending) { setWindowModified(pending > 0); });
    setWindowModified(store.changeCount() > 0);

    dataGridView2->setObjectName(QStringLiteral("dataGridView2"));
    dataGridView2->setGeometry(134, 6, 966, 319);
    entryHeader = new WrappingHeaderView(dataGridView2);
    dataGridView2->setHorizontalHeader(entryHeader);
    auto* recordCells = new RecordCellDelegate(dataGridView1);
    connect(recordCells, &RecordCellDelegate::refused, this,
            [this](const QString& why) { showStatus(why, why); });
    // A value taken replaces whatever the status said, a refusal above all.
    connect(recordCells, &RecordCellDelegate::accepted, this, [this](const QModelIndex& cell) {
        const QString caption = cell.model()->headerData(cell.column(), Qt::Horizontal).toString();
        const QString left = countText(store.changeCount());
        const QString text = QStringLiteral("Изменено: «%1». Не сохранено: %2.").arg(caption, left);
        showStatus({text, QStringLiteral("Не сохранено: %1.").arg(left)}, text);
    });
    viewCellDelegate = recordCells;
    dataGridView1->setItemDelegate(viewCellDelegate);
    entryCellDelegate = new CellDelegate(dataGridView2);
    dataGridView2->setItemDelegate(entryCellDelegate);

    connect(button1, &QPushButton::clicked, this, &MyForm::button1_Click);
    connect(button2, &QPushButton::clicked, this, &MyForm::button2_Click);
    connect(button3, &QPushButton::clicked, this, &MyForm::button3_Click);
    connect(button4, &QPushButton::clicked, this, &MyForm::button4_Click);
    connect(button5, &QPushButton::clicked, this, &MyForm::button5_Click);
    connect(button6, &QPushButton::clicked, this, &MyForm::button6_Click);
    connect(button7, &QPushButton::clicked, this, &MyForm::button7_Click);
    connect(button8, &QPushButton::clicked, this, &MyForm::button8_Click);
    connect(button12, &QPushButton::clicked, this, &MyForm::button12_Click);
    connect(button22, &QPushButton::clicked, this, &MyForm::button22_Click);
    connect(button32, &QPushButton::clicked, this, &MyForm::button32_Click);
    connect(button42, &QPushButton::clicked, this, &MyForm::button42_Click);
    connect(button52, &QPushButton::clicked, this, &MyForm::button52_Click);
    connect(button62, &QPushButton::clicked, this, &MyForm::button62_Click);
    connect(button72, &QPushButton::clicked, this, &MyForm::button72_Click);

    filterTimer = new QTimer(this);
    filterTimer->setObjectName(QStringLiteral("filterTimer"));
    filterTimer->setSingleShot(true);
    filterTimer->setInterval(filterPauseMs);
    connect(filterTimer, &QTimer::timeout, this, &MyForm::filterTimer_Tick);
    connect(textBox1, &QLineEdit::textChanged, this, &MyForm::textBox1_TextChanged);
    // Return filters at once.
    connect(textBox1, &QLineEdit::returnPressed, this, [this] {
        filterTimer->stop();
        filterTimer_Tick();
    });

    loadShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    connect(loadShortcut, &QShortcut::activated, this, &MyForm::button7_Click);
    saveShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(saveShortcut, &QShortcut::activated, this, &MyForm::button8_Click);
    // F1: the operator's guide, as the package installs it.
    auto* guideShortcut = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(guideShortcut, &QShortcut::activated, this,
            [this] { guarded([this] { openGuide(guidePlaces); }); });
    auto* filterShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    connect(filterShortcut, &QShortcut::activated, this, [this] {
        tabControl1->setCurrentWidget(tabPage1);
        textBox1->setFocus(Qt::ShortcutFocusReason);
        textBox1->selectAll();
    });
    // Also while a cell is being edited: the editor is a child of the grid.
    addShortcut = new QShortcut(dataGridView2);
    addShortcut->setKeys(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    addShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(addShortcut, &QShortcut::activated, this, &MyForm::button72_Click);

    setTabOrder(tabControl1, button1);
    setTabOrder(button1, button2);
    setTabOrder(button2, button3);
    setTabOrder(button3, button4);
    setTabOrder(button4, button5);
    setTabOrder(button5, button6);
    setTabOrder(button6, button7);
    setTabOrder(button7, button8);
    setTabOrder(button8, dataGridView1);
    // The filter comes after the layout's own controls, whose order stays
    // as it was; Ctrl+F reaches it at once.
    setTabOrder(dataGridView1, textBox1);
    setTabOrder(textBox1, button12);
    setTabOrder(button12, button22);
    setTabOrder(button22, button32);
    setTabOrder(button32, button42);
    setTabOrder(button42, button52);
    setTabOrder(button52, button62);
    setTabOrder(button62, button72);
    setTabOrder(button72, dataGridView2);

    // No layout: like the controls, the window keeps this arrangement at any size.
    resize(1138, 377);
    scaleToFont();
    setObjectName(QStringLiteral("MyForm"));
    // "[*]" shows while records added since the last save are pending.
    setWindowTitle(QStringLiteral("MyForm[*]"));

    // Copy, export, print, totals and the summary of what the view shows,
    // each one of the window's commands.
    const OutputHost host{
        [this](const std::function<void()>& command) { runOutputCommand(command); },
        [this](OutputJob output) { startOutputJob(std::move(output)); }};
    installOutputCommands(*this, store, dataGridView1, tabControl1, host);
    addEditingCommands();
    windowFit = new WindowFit(this, tabControl1, {dataGridView1, dataGridView2}, dataGridView1);
    // Ctrl+Shift+F: a record of any category, shown where it lies.
    installSearchCommand(*this, dataGridView1, store, host,
                         [this](int category, std::size_t position) {
                             guarded([&] { showFoundRecord(category, position); });
                         });
    installKeyboardAccess(*this, tabControl1, {viewButtons, entryButtons});
    folderChoice = new FolderChoice(this, dataGridView1, {button7, button8},
                                    [this](const QString& folder) { switchFolder(folder); });
    folderChoice->entered(QDir::currentPath());
}

// Delete, undo and redo, on keys and in the grid's context menu after the
// output commands.
void MyForm::addEditingCommands() {
    auto* line = new QAction(dataGridView1);
    line->setSeparator(true);
    dataGridView1->addAction(line);

    deleteAction = new QAction(QStringLiteral("Удалить записи"), dataGridView1);
    deleteAction->setObjectName(QStringLiteral("deleteRecords"));
    deleteAction->setShortcut(QKeySequence::Delete);
    deleteAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(deleteAction, &QAction::triggered, this,
            [this] { guarded([this] { deleteSelectedRecords(); }); });
    dataGridView1->addAction(deleteAction);

    // Across categories and tabs: the whole window's. Each names the step it
    // would take, and nothing when there is none.
    QUndoStack& stack = editing->undoStack();
    undoAction = new QAction(this);
    undoAction->setObjectName(QStringLiteral("undoEdit"));
    undoAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z)});
    connect(undoAction, &QAction::triggered, this, [this] { guarded([this] { takeStep(true); }); });
    redoAction = new QAction(this);
    redoAction->setObjectName(QStringLiteral("redoEdit"));
    redoAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    connect(redoAction, &QAction::triggered, this,
            [this] { guarded([this] { takeStep(false); }); });
    connect(&stack, &QUndoStack::indexChanged, this, &MyForm::showStepActions);
    connect(&stack, &QUndoStack::cleanChanged, this, &MyForm::showStepActions);
    showStepActions();
    for (QAction* action : {undoAction, redoAction}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        dataGridView1->addAction(action);
    }
    // An undo may bring back an added record that a save left out while it
    // was removed: the recovery file then keeps it again.
    connect(&store.events(), &StoreEvents::recordsRestored, this, [this] {
        if (!recovery)
            return;
        recoveryStale = true;
        bringRecoveryInStep();
    });
    // An added record corrected before it was saved: the recovery file
    // keeps it as it stands now.
    connect(&store.events(), &StoreEvents::recordChanged, this,
            [this](int category, std::size_t position) {
                if (!recovery || !store.isAdded(category, position))
                    return;
                recoveryStale = true;
                bringRecoveryInStep();
            });
}

void MyForm::showStepActions() {
    const QUndoStack& stack = editing->undoStack();
    undoAction->setText(stepActionText(QStringLiteral("Отменить"), stack.undoText()));
    redoAction->setText(stepActionText(QStringLiteral("Повторить"), stack.redoText()));
    undoAction->setEnabled(editing->isEnabled() && stack.canUndo());
    redoAction->setEnabled(editing->isEnabled() && stack.canRedo());
}

void MyForm::takeStep(bool back) {
    QUndoStack& stack = editing->undoStack();
    if (!editing->isEnabled() || !(back ? stack.canUndo() : stack.canRedo()))
        return;
    const QString step = back ? stack.undoText() : stack.redoText();
    if (back)
        stack.undo();
    else
        stack.redo();
    const QString left = countText(store.changeCount());
    const QString text = (back ? QStringLiteral("Отменено: %1. Не сохранено: %2.")
                               : QStringLiteral("Повторено: %1. Не сохранено: %2."))
                             .arg(step, left);
    showStatus({text,
                (back ? QStringLiteral("Отменено. Не сохранено: %1.")
                      : QStringLiteral("Повторено. Не сохранено: %1."))
                    .arg(left),
                QStringLiteral("Не сохранено: %1.").arg(left)},
               text);
}

void MyForm::deleteSelectedRecords() {
    if (!data)
        return;
    // By the selection's ranges: Ctrl+A over a million rows is one range,
    // where listing its cells would make nine million indexes.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : dataGridView1->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    if (rows.empty() && dataGridView1->currentIndex().isValid())
        rows.push_back(dataGridView1->currentIndex().row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty())
        return;
    const int category = data->category();
    QMessageBox box(QMessageBox::Question, QStringLiteral("Удаление записей"),
                    QStringLiteral("Удалить %1 из категории «%2»?")
                        .arg(recordsCountText(rows.size()), categoryCaption(category)),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("deleteQuestion"));
    QPushButton* remove = box.addButton(QStringLiteral("Удалить"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    // The delete can be undone: Return deletes.
    box.setDefaultButton(remove);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() != remove)
        return;
    std::vector<std::size_t> positions;
    positions.reserve(rows.size());
    for (int row : rows)
        positions.push_back(data->positionOfRow(row));
    // As in a spreadsheet, the current row goes to the record after the
    // first one deleted (the last record left when none follows), and
    // nothing stays selected.
    std::optional<std::size_t> next;
    for (int row = rows.front() + 1, r = 1; row < data->rowCount() && !next; ++row) {
        while (r < int(rows.size()) && rows[std::size_t(r)] < row)
            ++r;
        if (r >= int(rows.size()) || rows[std::size_t(r)] != row)
            next = data->positionOfRow(row);
    }
    for (int row = rows.front() - 1; row >= 0 && !next; --row)
        next = data->positionOfRow(row);
    const int column = std::max(dataGridView1->currentIndex().column(), 0);
    dataGridView1->selectionModel()->clearSelection();
    editing->removeRecords(category, std::move(positions));
    if (const int row = next ? data->rowOfPosition(*next) : -1; row >= 0)
        dataGridView1->selectionModel()->setCurrentIndex(data->index(row, column),
                                                         QItemSelectionModel::NoUpdate);
    const QString text = QStringLiteral("Удалено: %1 из «%2». Ctrl+Z вернёт их.")
                             .arg(recordsCountText(rows.size()), categoryCaption(category));
    showStatus(text, text);
}

// Which category each tab shows stays visible on its buttons. A click
// checks its button at once; once the command has run (or was refused, or
// asked and was declined), the buttons show the category actually shown.
// One at a time, kept so here rather than by a QButtonGroup: Qt lets Tab
// stop only at the checked button of a group, and the tab order passes
// every button.
void MyForm::makeCategoryGroups() {
    viewButtons = {button1, button2, button3, button4, button5, button6};
    entryButtons = {button12, button22, button32, button42, button52, button62};
    for (QPushButton* button : viewButtons + entryButtons) {
        button->setCheckable(true);
        // After the button's command, which is connected first.
        connect(button, &QPushButton::clicked, this, &MyForm::showChosenCategories);
    }
    showChosenCategories();
}

void MyForm::showChosenCategories() {
    const int shown = data ? data->category() : -1;
    for (int k = 0; k < CategoryCount; ++k) {
        viewButtons[k]->setChecked(k == shown);
        entryButtons[k]->setChecked(k == entryCategory);
    }
    label4->setText(entryCategory < 0
                        ? QStringLiteral("Новая запись:\nкатегория не выбрана")
                        : QStringLiteral("Новая запись:\n%1").arg(categoryCaption(entryCategory)));
    label4->setToolTip(QString(label4->text()).replace(u'\n', u' '));
}

// Every position and size above is the layout's own, for a 6 × 13 font;
// the window keeps the desktop's font and scales them to it (FontScale.h).
void MyForm::scaleToFont() {
    layoutScale =
        fittingCaptions(scaleForFont(font()), font(),
                        {button1, button2, button3, button4, button5, button6, button7, button8,
                         button12, button22, button32, button42, button52, button62, button72});
    for (QWidget* page : {tabPage1, tabPage2}) {
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setGeometry(layoutScale(child->geometry()));
    }
    tabControl1->setGeometry(layoutScale(tabControl1->geometry()));
    resize(layoutScale(size()));
}

template <class Command> bool MyForm::guarded(Command&& command) {
    if (commandRunning)
        return false;
    commandRunning = true;
    const bool succeeded = runGuarded(
        this, std::forward<Command>(command), [this] { return failureNote(); },
        [this] { quitFromFailure(); });
    // A load or save goes on as a job; the window is busy until its
    // result has been applied.
    if (!job || !job->isRunning())
        commandEnded();
    return succeeded;
}

QString MyForm::failureNote() const {
    const std::size_t pending = store.pendingCount();
    if (pending == 0)
        return QString();
    if (recovery && !recoveryStale)
        return QStringLiteral("Несохранённых записей: %1. При выходе они останутся в файле "
                              "восстановления, и при следующем запуске программа предложит "
                              "их восстановить.")
            .arg(countText(pending));
    return QStringLiteral("Несохранённых записей: %1. При выходе они будут потеряны.")
        .arg(countText(pending));
}

void MyForm::startJob(const ProgressTexts& texts, std::function<void(const WorkControl&)> work,
                      std::function<void(const JobOutcome&)> apply) {
    job.reset(); // the last one has ended: the window was not busy
    job = std::make_unique<BackgroundJob>(
        this, texts, progressDelay, std::move(work),
        [this, apply = std::move(apply)](const JobOutcome& outcome) {
            runGuarded(
                this, [&] { apply(outcome); }, [this] { return failureNote(); },
                [this] { quitFromFailure(); });
            setBusy(false);
            commandEnded();
        });
    setBusy(true);
}

// An output reads the records that a load or save is about to change, and
// a load or save must not change those that an output is reading: while
// any command runs, an output is refused rather than put off, since the
// operator may no longer want it once the load is done.
void MyForm::runOutputCommand(const std::function<void()>& command) {
    if (commandRunning) {
        const QString text =
            QStringLiteral("Дождитесь окончания загрузки, сохранения или экспорта: до тех пор "
                           "записи нельзя копировать, экспортировать, печатать и сводить.");
        showStatus({text, QStringLiteral("Дождитесь окончания загрузки, сохранения или экспорта."),
                    QStringLiteral("Дождитесь окончания команды.")},
                   text);
        return;
    }
    guarded(command);
}

void MyForm::startOutputJob(OutputJob output) {
    startJob({output.title, output.label}, std::move(output.work),
             [this, title = output.title, done = std::move(output.done),
              outcome = std::move(output.outcome)](const JobOutcome& ended) {
                 if (ended.failure) {
                     try {
                         std::rethrow_exception(ended.failure);
                     } catch (const WorkCancelled&) {
                         const QString text = QStringLiteral("%1: отменено.").arg(title);
                         showStatus(text, text);
                         return;
                     }
                 }
                 // A stop asked once the work had ended anyway is too late
                 // to undo it: the output is done.
                 if (done)
                     done();
                 // Without the file's name when the box is too small for it.
                 QStringList wordings{outcome};
                 if (outcome.contains(u','))
                     wordings << outcome.section(u',', 0, 0) + u'.';
                 showStatus(wordings, outcome);
             });
}

// The commands that would start another load or save, or change the
// records under one, are off; the rest of the window (tabs, scrolling,
// the filter) stays as it is.
void MyForm::setBusy(bool busy) {
    for (QPushButton* button :
         {button1, button2, button3, button4, button5, button6, button7, button8, button12,
          button22, button32, button42, button52, button62, button72})
        button->setEnabled(!busy);
    for (QShortcut* shortcut : {loadShortcut, saveShortcut, addShortcut})
        shortcut->setEnabled(!busy);
    // Corrections wait too: a save writes the lines planned at its start.
    editing->setEnabled(!busy);
    deleteAction->setEnabled(!busy);
    undoAction->setEnabled(!busy && editing->undoStack().canUndo());
    redoAction->setEnabled(!busy && editing->undoStack().canRedo());
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void MyForm::commandEnded() {
    commandRunning = false;
    emit commandFinished();
    // Asked for while the command ran; carried out, with its question,
    // from the event loop rather than inside the command.
    if (closeAfterCommand) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (closeAfterCommand && !commandRunning) {
                    closeAfterCommand = false;
                    close();
                }
            },
            Qt::QueuedConnection);
    }
}

void MyForm::button1_Click() {
    guarded([this] { showCategory(0); });
}
void MyForm::button2_Click() {
    guarded([this] { showCategory(1); });
}
void MyForm::button3_Click() {
    guarded([this] { showCategory(2); });
}
void MyForm::button4_Click() {
    guarded([this] { showCategory(3); });
}
void MyForm::button5_Click() {
    guarded([this] { showCategory(4); });
}
void MyForm::button6_Click() {
    guarded([this] { showCategory(5); });
}
void MyForm::button7_Click() {
    guarded([this] { loadFiles(); });
}
void MyForm::button8_Click() {
    guarded([this] { saveFiles(); });
}
void MyForm::button12_Click() {
    guarded([this] { chooseEntryCategory(0); });
}
void MyForm::button22_Click() {
    guarded([this] { chooseEntryCategory(1); });
}
void MyForm::button32_Click() {
    guarded([this] { chooseEntryCategory(2); });
}
void MyForm::button42_Click() {
    guarded([this] { chooseEntryCategory(3); });
}
void MyForm::button52_Click() {
    guarded([this] { chooseEntryCategory(4); });
}
void MyForm::button62_Click() {
    guarded([this] { chooseEntryCategory(5); });
}
void MyForm::button72_Click() {
    refusedColumn = -1;
    guarded([this] { addRecord(); });
    focusRefusedCell();
}
void MyForm::textBox1_TextChanged() { filterTimer->start(); }
void MyForm::filterTimer_Tick() {
    // Typed while a load or save ran: the filter follows once it is done.
    if (commandRunning)
        filterTimer->start();
    else
        guarded([this] { applyFilter(); });
}

void MyForm::showCategory(int category) {
    currentobj = category;
    auto model = std::make_shared<CategoryTableModel>(store, category);
    // A new table starts in queue order, filtered as the field says.
    if (!textBox1->text().isEmpty()) {
        WaitCursor busy;
        model->setFilter(textBox1->text());
    }
    // Records appended or filtered: the counts and the arrow follow.
    connect(model.get(), &CategoryTableModel::countsChanged, this, &MyForm::recordsChanged);
    // A sort runs on this thread between these two; the model sends the
    // second one also when the sort fails.
    connect(model.get(), &QAbstractItemModel::layoutAboutToBeChanged, this,
            [] { QApplication::setOverrideCursor(Qt::WaitCursor); });
    connect(model.get(), &QAbstractItemModel::layoutChanged, this, [this] {
        QApplication::restoreOverrideCursor();
        showSortIndicator();
    });
    // The view's sort comes from Qt's event loop, which must not see the
    // failure; the operator sees it as any command's.
    connect(model.get(), &CategoryTableModel::sortFailed, this,
            [this](const std::exception_ptr& failure) {
                guarded([&failure] { std::rethrow_exception(failure); });
            });
    model->setCellEditor(editing->cellEditor());
    // The arrow of the previous table goes before the view shows this one.
    viewHeader->setSortIndicator(-1, Qt::AscendingOrder);
    viewCellDelegate->setColumnKinds(columnKinds(category));
    dataGridView1->setModel(model.get());
    // The previous model goes only now that the view no longer shows it.
    data = std::move(model);
    viewHeader->spreadSections(columnsWidth(dataGridView1));
    showChosenCategories();
    recordsChanged();
    // Records put into the queues directly, bypassing the store's notice,
    // show in the caption's "[*]" once the operator looks at a table.
    setWindowModified(store.changeCount() > 0);
}

void MyForm::setUpEntryGrid(int category) {
    const QStringList captions = columnCaptions(category);
    currentobj = category;
    entryCategory = category;
    dataGridView2->setRowCount(0);
    dataGridView2->setColumnCount(0);
    entryCellDelegate->setColumnKinds(columnKinds(category));
    dataGridView2->setColumnCount(static_cast<int>(captions.size()));
    dataGridView2->setHorizontalHeaderLabels(captions);
    dataGridView2->setRowCount(1);
    lastAddedRow.clear();
    showChosenCategories();
    entryHeader->spreadSections(columnsWidth(dataGridView2));
}

// An editor still open in a cell holds text the grid has not taken yet.
// A click on "Добавить" commits it only later, when the focus change that
// the click causes is handled, and the shortcut does not move the focus at
// all. The cell's delegate, which made the editor, writes its text into the
// grid's item through its public setModelData, as the grid itself does on
// a commit; nothing depends on how the grid wires its delegate, nor on
// where the focus is. The editor stays open, as the operator left it.
void MyForm::commitOpenEdit() {
    const QModelIndex current = dataGridView2->currentIndex();
    QWidget* editor = current.isValid() ? dataGridView2->indexWidget(current) : nullptr;
    if (!editor)
        return;
    dataGridView2->itemDelegateForIndex(current)->setModelData(editor, dataGridView2->model(),
                                                               current);
}

void MyForm::addRecord() {
    commitOpenEdit();
    if (entryCategory < 0) {
        throw guard::TypingRefused(
            QStringLiteral("Сначала выберите категорию кнопкой на вкладке «Добавление»."),
            QStringLiteral("Кнопки категорий — слева, над полем «Новая запись»."));
    }
    std::vector<EntryCell> cells = entryCells();
    try {
        if (!confirmRepeatedAdd(cells))
            return;
        appendEntryRecord(store, entryCategory, cells);
    } catch (const entry::CellRefused& refusal) {
        refusedColumn = int(columnCaptions(entryCategory).indexOf(refusal.column()));
        refusedWhy = QString::fromUtf8(refusal.what());
        throw;
    }
    lastAdded[std::size_t(entryCategory)] = store.size(entryCategory) - 1;
    editing->recordAdded(entryCategory, store.size(entryCategory) - 1);
    lastAddedRow = std::move(cells);
    const QString caption = categoryCaption(entryCategory);
    const QString pending = countText(store.changeCount());
    const QString text =
        QStringLiteral("Запись добавлена: «%1». Не сохранено: %2.").arg(caption, pending);
    showStatus({text, QStringLiteral("Добавлено: «%1». Не сохранено: %2.").arg(caption, pending),
                QStringLiteral("Добавлено. Не сохранено: %1.").arg(pending),
                QStringLiteral("Не сохранено: %1.").arg(pending)},
               text);
    protectAdded(entryCategory);
}

// The same row added twice in a row is more often a second press than a
// second appliance: asked first, «Нет» by default.
bool MyForm::confirmRepeatedAdd(const std::vector<EntryCell>& cells) {
    const std::optional<std::size_t> last = lastAdded[std::size_t(entryCategory)];
    if (!last || *last >= store.size(entryCategory) || store.isRemoved(entryCategory, *last))
        return true;
    const bool same = visitCategory(entryCategory, [&]<class Leaf>(std::type_identity<Leaf>) {
        return formatLine(entryRecord<Leaf>(cells)) == formatLine(store.queue<Leaf>()[*last]);
    });
    if (!same)
        return true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Повторная запись"),
                    QStringLiteral("Такая запись только что добавлена. Добавить ещё одну?"),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("repeatedAddQuestion"));
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

// The record just added goes to the recovery file before the add command
// returns. When that fails, the record stays (the operator typed it), and
// the operator learns that it is not safe from a crash yet.
void MyForm::protectAdded(int category) {
    if (!recovery)
        return;
    try {
        if (recoveryStale)
            recovery->rewrite(recovery::pendingEntries(store));
        else
            recovery->append({recovery::entryOf(store, category, store.size(category) - 1)});
        recoveryStale = false;
    } catch (const std::exception& e) {
        recoveryStale = true;
        qCWarning(windowLog).noquote() << "recovery file not written -" << e.what();
        throw std::runtime_error(
            (QStringLiteral("Запись добавлена, но не записана в файл восстановления: при сбое "
                            "программы она пропадёт. Сохраните записи в файлы категорий. ") +
             QString::fromUtf8(e.what()))
                .toStdString());
    }
}

void MyForm::bringRecoveryInStep() {
    if (!recovery || !recoveryStale)
        return;
    try {
        recovery->rewrite(recovery::pendingEntries(store));
        recoveryStale = false;
    } catch (const std::exception& e) {
        // Tried again on the next add or save; the failure dialog's note
        // says meanwhile that quitting loses the records.
        qCWarning(windowLog).noquote() << "recovery file not rewritten -" << e.what();
    }
}

// What settling another window's cut-short save kept in a category file
// is no longer that window's to restore. This window's own file is left:
// its records are still pending here.
void MyForm::applySettledJournals(const std::vector<SettledJournal>& settled) {
    // What cannot be dropped is offered again at a start; the operator
    // sees it there and can decline.
    for (const QString& failure :
         recovery::forgetSettledBatches(settled, recovery ? recovery->path() : QString()))
        qCWarning(windowLog).noquote()
            << "settled batch not dropped from its recovery file -" << failure;
}

void MyForm::discardRecovery() {
    if (!recovery)
        return;
    try {
        recovery->remove();
    } catch (const std::exception& e) {
        // Left behind, it is offered at the next start, which the operator
        // can decline; the window closes either way.
        qCWarning(windowLog).noquote() << "recovery file not removed -" << e.what();
    }
}

void MyForm::useRecoveryFile(std::unique_ptr<recovery::RecoveryFile> file) {
    recovery = std::move(file);
    recoveryStale = recovery && store.pendingCount() > 0;
    bringRecoveryInStep();
}

void MyForm::restorePending(const std::vector<recovery::Entry>& entries) {
    if (entries.empty())
        return;
    if (recovery) {
        std::vector<recovery::Entry> all = recovery::pendingEntries(store);
        all.insert(all.end(), entries.begin(), entries.end());
        recovery->rewrite(all);
        recoveryStale = false;
    }
    recovery::pushPending(store, entries);
}

void MyForm::showStartNotes(const QStringList& notes) {
    if (notes.isEmpty())
        return;
    showStatus(notes.size() == 1 ? notes.front()
                                 : notes.front() + QStringLiteral(" Подробнее — в подсказке."),
               notes.join(u'\n'));
}

void MyForm::settleAtStart(
    std::function<void(const std::vector<SettledJournal>& settled, bool cancelled)> then) {
    std::shared_ptr<SettleTask> settle = storage().beginSettle();
    startJob(
        {QStringLiteral("Запуск"), QStringLiteral("Завершение прерванных сохранений…")},
        [settle](const WorkControl& control) { settle->run(control); },
        [settle, then = std::move(then)](const JobOutcome& outcome) {
            bool cancelled = outcome.stopAsked;
            if (outcome.failure) {
                try {
                    std::rethrow_exception(outcome.failure);
                } catch (const WorkCancelled&) {
                    cancelled = true;
                }
            }
            then(settle->settled(), cancelled);
        });
}

RecordStorage& MyForm::storage() {
    // `filenames` is the window's to change (tests do): the files follow it.
    fileStorage.setFileNames(filenames);
    return fileStorage;
}

void MyForm::loadFiles() {
    RecordStorage& records = storage();
    if (records.missingSources().size() == CategoryCount &&
        !offerToCreateCategoryFiles(this, filenames)) {
        showStatus(QStringLiteral("Загрузка отменена."),
                   QStringLiteral("Загрузка отменена: в папке «%1» нет файлов категорий.")
                       .arg(QDir::toNativeSeparators(QDir::currentPath())));
        return;
    }
    std::shared_ptr<LoadTask> load = records.beginLoad(store);
    startJob(
        {QStringLiteral("Загрузка"), QStringLiteral("Чтение файлов категорий…")},
        [load](const WorkControl& control) { load->run(control); },
        [this, load](const JobOutcome& outcome) { finishLoad(outcome, *load); });
}

void MyForm::finishLoad(const JobOutcome& outcome, LoadTask& load) {
    bool cancelled = outcome.stopAsked;
    if (outcome.failure) {
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const WorkCancelled&) {
            cancelled = true;
        }
    }
    // Also when the files were read in full before the request got through:
    // the operator asked to keep the store as it was.
    if (cancelled) {
        qCInfo(windowLog) << "load cancelled - the store left as it was";
        showStatus(QStringLiteral("Загрузка отменена."),
                   QStringLiteral("Загрузка отменена, ни одна запись не добавлена."));
        return;
    }
    const LoadReport report = load.finish(store);
    const RefreshSummary& refresh = report.refresh;
    const LoadSummary& summary = report.summary;
    qCInfo(windowLog) << "load done -" << summary.totalRecords() << "records read,"
                      << summary.settled.size() << "journals settled";
    applySettledJournals(summary.settled);
    if (!data)
        showCategory(currentobj);

    const QString total = countText(summary.totalRecords());
    bool doubtful = !summary.settled.empty();
    for (const FileLoadSummary& file : summary.files) {
        doubtful = doubtful || file.shortLines > 0 || file.unparsedLines > 0 || file.invalidBytes ||
                   file.windows1251Lines > 0;
    }
    loadedDetails = loadDetails(summary);
    const QStringList wordings =
        doubtful ? QStringList{QStringLiteral("Загружено записей: %1. Есть замечания — %2")
                                   .arg(total, detailsPointer),
                               QStringLiteral("Загружено: %1. Есть замечания — %2")
                                   .arg(total, detailsPointer),
                               QStringLiteral("Загружено: %1. Замечания — %2")
                                   .arg(total, detailsPointer),
                               QStringLiteral("Загружено: %1. Замечания…").arg(total)}
                 : QStringList{QStringLiteral("Загружено записей: %1. Итог по файлам — %2")
                                   .arg(total, detailsPointer),
                               QStringLiteral("Загружено записей: %1. Подробнее…").arg(total),
                               QStringLiteral("Загружено: %1. Подробнее…").arg(total),
                               QStringLiteral("Загружено: %1.").arg(total)};
    if (refresh.any()) {
        // A load of files read before: what changed in them.
        const QString changes = refresh.describe(filenames);
        showStatus({changes + u' ' + detailsPointer, changes},
                   changes + u'\n' +
                       messages::withSettledJournals(summary.settled, summary.describe()),
                   true);
        return;
    }
    showStatus(wordings, messages::withSettledJournals(summary.settled, summary.describe()), true);
}

// Corrections are written against the files as they are now: the files
// that get lines rewritten are refreshed first, and every record whose own
// line changed elsewhere under a correction here is put to the operator.
void MyForm::refreshBeforeSave() {
    {
        WaitCursor busy;
        storage().refreshBeforeSave(store);
    }
    if (store.conflictCount() > 0)
        resolveConflicts(this, store, storage().conflictSource());
}

// A Windows-1251 file that cannot hold a text: the operator may have the
// whole file written in UTF-8 instead of changing the text. True when the
// save goes on that way.
bool MyForm::offerUtf8(const SaveSummary& refused, const QString& why) {
    QStringList files;
    for (int k = 0; k < CategoryCount; ++k) {
        if (refused.unencodable[k])
            files << QStringLiteral("«%1»").arg(filenames[k]);
    }
    if (files.isEmpty())
        return false;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Знак не помещается в кодировку файла"),
                    why, QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("utf8Question"));
    box.setInformativeText(
        QStringLiteral("Файл %1 можно перевести в UTF-8: все его строки останутся как есть, но "
                       "будут записаны в UTF-8, и в нём поместится любой знак. Или исправьте "
                       "текст записи и сохраните снова.")
            .arg(files.join(QStringLiteral(", "))));
    QPushButton* convert =
        box.addButton(QStringLiteral("Перевести файл в UTF-8"), QMessageBox::AcceptRole);
    QPushButton* correct =
        box.addButton(QStringLiteral("Исправить текст"), QMessageBox::RejectRole);
    box.setDefaultButton(correct);
    box.setEscapeButton(correct);
    box.exec();
    if (box.clickedButton() != convert)
        return false;
    for (int k = 0; k < CategoryCount; ++k) {
        if (refused.unencodable[k])
            convertToUtf8(store, k);
    }
    // Once this save's result is applied, the save again.
    QTimer::singleShot(0, this, [this] { guarded([this] { saveFiles(); }); });
    return true;
}

void MyForm::saveFiles() {
    refreshBeforeSave();
    // Each record leaves the recovery file once it is on the disk in its
    // category file, not before: a crash in between keeps it in one of them.
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    SaveOptions options;
    if (recovery) {
        options.journalNote = recovery->path();
        // Which batch is about to go in, so that a start after a crash
        // finds it in the file and does not offer its records again.
        options.beforeAppend = [this](int category, qint64 offset, const QByteArray& batch,
                                      std::size_t records) {
            try {
                recovery->markBatch(recovery::batchOf(category, offset, batch, records));
            } catch (const std::exception& e) {
                // Then the start may offer them again; the operator sees them.
                qCWarning(windowLog).noquote() << "recovery batch mark not written -" << e.what();
            }
        };
        options.whenDurable = [this,
                               dropped](const std::array<std::size_t, CategoryCount>& counts) {
            *dropped = true;
            try {
                recovery->dropSaved(counts);
            } catch (const std::exception& e) {
                recoveryStale = true;
                qCWarning(windowLog).noquote()
                    << "saved records not dropped from the recovery file -" << e.what();
            }
        };
    }
    // The lines are taken from the store here, on its own thread; the
    // worker only writes them, and the records are marked saved here again
    // once it has ended.
    std::shared_ptr<SaveTask> save = storage().beginSave(store, options);
    startJob(
        {QStringLiteral("Сохранение"), QStringLiteral("Запись файлов категорий…")},
        [save](const WorkControl& control) { save->run(control); },
        [this, save, dropped](const JobOutcome& outcome) { finishSave(outcome, *save, *dropped); });
}

void MyForm::finishSave(const JobOutcome& outcome, SaveTask& save, bool dropped) {
    // A close asked for during the close question's save is answered by it.
    const bool closing = closeWhenSaved;
    closeWhenSaved = false;
    // A switch of folders waits for this save: carried out once nothing is
    // left unsaved, from the event loop once this command has ended.
    if (const QString folder = std::exchange(folderAfterSave, QString()); !folder.isEmpty()) {
        QTimer::singleShot(0, this, [this, folder] {
            if (store.changeCount() == 0)
                switchFolder(folder);
        });
    }
    const bool rowAnswered = std::exchange(entryRowAnswered, false);
    if (closing)
        closeAfterCommand = false;
    if (outcome.failure) {
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const WorkCancelled&) {
            qCInfo(windowLog) << "save cancelled -" << store.pendingCount() << "records not saved";
            showStatus(QStringLiteral("Сохранение отменено."),
                       QStringLiteral("Сохранение отменено, файлы не изменены. Не сохранено: %1.")
                           .arg(countText(store.pendingCount())));
            return;
        }
    }
    // Should the save have finished without calling whenDurable, the
    // window drops what it wrote itself.
    const auto dropWritten = [&](const SaveSummary& summary) {
        if (recovery && !dropped && summary.total() > 0) {
            try {
                recovery->dropSaved(summary.written);
            } catch (const std::exception& e) {
                recoveryStale = true;
                qCWarning(windowLog).noquote()
                    << "saved records not dropped from the recovery file -" << e.what();
            }
        }
        applySettledJournals(summary.settled);
        bringRecoveryInStep();
    };
    SaveSummary summary;
    try {
        summary = save.finish(store);
    } catch (const SaveError& e) {
        dropWritten(e.summary);
        qCWarning(windowLog) << "save incomplete -" << e.summary.total() << "records saved,"
                             << store.changeCount() << "changes not saved";
        // What did go in, if anything; never that there was nothing to save.
        QString full = describeFailure(e);
        if (e.summary.total() > 0)
            full = e.summary.describe() + u'\n' + full;
        showStatus(QStringLiteral("Сохранено не всё. Не сохранено: %1.")
                       .arg(countText(store.changeCount())),
                   full);
        if (offerUtf8(e.summary, full))
            return;
        throw;
    }
    dropWritten(summary);
    qCInfo(windowLog) << "save done -" << summary.total() << "records saved," << store.changeCount()
                      << "changes left";
    QString full = summary.describe();
    QStringList created;
    for (int k = 0; k < CategoryCount; ++k) {
        if (summary.created[k])
            created << filenames[k];
    }
    if (!created.isEmpty())
        full += QStringLiteral("\nСозданы файлы: %1.").arg(created.join(QStringLiteral(", ")));
    const QString text =
        summary.total() == 0
            ? summary.describe()
            : QStringLiteral("Сохранено записей: %1.").arg(countText(summary.total()));
    QStringList wordings{text};
    if (summary.total() == 0 && entryRowTyped()) {
        wordings = QStringList{entryRowReminder(),
                               QStringLiteral("Нечего сохранять: в строке ввода есть "
                                              "недобавленная запись."),
                               QStringLiteral("Строка ввода не добавлена.")};
        full += u'\n' + entryRowReminder();
    }
    showStatus(wordings, full);
    if (closing) {
        closeAfterCommand = true;
        entryRowAnswered = rowAnswered;
    }
}

// A record the search found: its category on the View tab, its row
// selected and in sight. A filter that hides it is cleared first.
void MyForm::showFoundRecord(int category, std::size_t position) {
    tabControl1->setCurrentWidget(tabPage1);
    if (!data || data->category() != category)
        showCategory(category);
    const auto rowOf = [this, position] {
        for (int row = 0; row < data->rowCount(); ++row) {
            if (data->positionOfRow(row) == position)
                return row;
        }
        return -1;
    };
    int row = rowOf();
    if (row < 0 && !textBox1->text().isEmpty()) {
        const QSignalBlocker quiet(textBox1);
        textBox1->clear();
        applyFilter();
        row = rowOf();
    }
    if (row < 0)
        return;
    const QModelIndex cell = data->index(row, 0);
    dataGridView1->setCurrentIndex(cell);
    dataGridView1->selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    dataGridView1->scrollTo(cell, QAbstractItemView::PositionAtCenter);
    activateWindow();
    dataGridView1->setFocus(Qt::OtherFocusReason);
}

void MyForm::applyFilter() {
    if (!data) // the next category shown takes the filter
        return;
    WaitCursor busy;
    // The counts follow through recordsChanged.
    data->setFilter(textBox1->text());
}

// The model took in appended records or another filter: the counts change,
// and rows appended after a sort put an end to its arrow.
void MyForm::recordsChanged() {
    showSortIndicator();
    showRecordCount();
}

// The header's arrow stands on the column that all rows are ordered by; a
// new table, or records appended after a sort, have none.
void MyForm::showSortIndicator() {
    const std::optional<int> column = data ? data->sortColumn() : std::nullopt;
    if (!column) {
        viewHeader->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    viewHeader->setSortIndicator(*column, data->sortOrder() == SortOrder::Ascending
                                              ? Qt::AscendingOrder
                                              : Qt::DescendingOrder);
}

void MyForm::showRecordCount() {
    if (!data)
        return;
    const QString caption = categoryCaption(data->category());
    const std::size_t total = data->recordCount();
    // Two short lines under the filter, shorter still where the font makes
    // them too wide; the tooltip says it in full.
    const auto fitted = [this](const QStringList& wordings) {
        return fittingText(wordings, [this](const QString& text) {
            label1->setText(text);
            return showsWhole(*label1);
        });
    };
    if (data->filter().isEmpty()) {
        label1->setText(
            fitted({QStringLiteral("%1\nЗаписей: %2").arg(caption, countText(total)),
                    QStringLiteral("%1\n%2").arg(caption, countText(total)), countText(total)}));
        label1->setToolTip(QStringLiteral("%1: записей %2").arg(caption, countText(total)));
        return;
    }
    const std::size_t shown = static_cast<std::size_t>(data->rowCount());
    label1->setText(
        fitted({QStringLiteral("%1\n%2 из %3").arg(caption, countText(shown), countText(total)),
                QStringLiteral("%1 из %2").arg(countText(shown), countText(total))}));
    label1->setToolTip(QStringLiteral("%1: показано записей с «%2» — %3 из %4")
                           .arg(caption, data->filter(), countText(shown), countText(total)));
}

void MyForm::showStatus(const QString& shortText, const QString& fullText) {
    showStatus(QStringList{shortText}, fullText);
}

void MyForm::showStatus(const QStringList& wordings, const QString& fullText, bool details) {
    statusOffersDetails = details;
    for (QLabel* label : {label2, label3}) {
        // The label's own layout decides what fits; the last words, when
        // they are the pointer to the details, look like a link.
        const auto shown = [details](const QString& text) {
            QString html = text.toHtmlEscaped();
            if (details && text.endsWith(detailsPointer, Qt::CaseInsensitive)) {
                html = html.left(html.size() - detailsPointer.size()) +
                       QStringLiteral("<a href=\"details\">%1</a>")
                           .arg(text.right(detailsPointer.size()).toHtmlEscaped());
            }
            return html;
        };
        label->setTextFormat(Qt::RichText);
        const QString fitted = fittingText(wordings, [&](const QString& text) {
            label->setText(shown(text));
            return showsWhole(*label);
        });
        label->setText(shown(fitted));
        label->setToolTip(details ? fullText + QStringLiteral("\n\nЩелчок — подробный список.")
                                  : fullText);
        label->setCursor(details ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

void MyForm::openLoadDetails() {
    if (!statusOffersDetails)
        return;
    LoadDetailsDialog dialog(loadedDetails, this);
    dialog.exec();
}

void MyForm::init() {
    // The records live as long as the run; the grid does not own them. One
    // set serves every window, so that building a window again adds nothing.
    static CategoryLeaves prototypes;
    int k = 0;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        store.Matrix.add(&std::get<Leaf>(prototypes), k / 3, k % 3);
        ++k;
    });
}

void MyForm::closeEvent(QCloseEvent* event) {
    // Closed from the window's title bar while a load or save still runs:
    // asked for again once it has ended.
    if (commandRunning) {
        closeAfterCommand = true;
        event->ignore();
        return;
    }
    closeAfterCommand = false;
    const std::size_t pending = store.pendingCount();
    const std::size_t changes = store.changeCount();
    // Already said in the question whose «Сохранить» led here.
    const bool typedRow = !std::exchange(entryRowAnswered, false) && entryRowTyped();
    if (changes == 0 && !typedRow) {
        discardRecovery();
        event->accept();
        endIfQuitting();
        return;
    }
    const QString question =
        changes == 0 ? QStringLiteral("Закрыть программу без этой записи?")
        : changes == pending
            ? QStringLiteral("Несохранённых записей: %1. Сохранить их в файлы категорий "
                             "перед выходом?")
                  .arg(countText(pending))
            : QStringLiteral("Несохранённых изменений: %1 (новых записей — %2, изменённых "
                             "или удалённых — %3). Сохранить их в файлы категорий перед "
                             "выходом?")
                  .arg(countText(changes), countText(pending), countText(changes - pending));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Несохранённые записи"), question,
                    QMessageBox::NoButton, this);
    if (typedRow)
        box.setInformativeText(typedRowNote);
    QPushButton* save =
        changes > 0 ? box.addButton(QStringLiteral("Сохранить"), QMessageBox::AcceptRole) : nullptr;
    QPushButton* discard =
        box.addButton(QStringLiteral("Не сохранять"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.setDefaultButton(save ? save : cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // No button: the program is quitting on a signal, and the records stay
    // in the recovery file.
    const QAbstractButton* chosen = box.clickedButton();
    if (chosen == discard) {
        discardRecovery();
        event->accept();
        endIfQuitting();
        return;
    }
    event->ignore();
    if (chosen != save)
        quitWhenClosed = false;
    if (save && chosen == save) {
        entryRowAnswered = typedRow;
        // The window closes once the save has succeeded (finishSave).
        closeWhenSaved = true;
        guarded([this] { saveFiles(); });
        if (!job || !job->isRunning()) {
            closeWhenSaved = false;
            entryRowAnswered = false;
        }
    }
}

void MyForm::holdFolderPresence(std::unique_ptr<FolderPresence> presence) {
    folderChoice->holdPresence(std::move(presence));
}

void MyForm::switchFolder(const QString& folder) {
    guarded([&] {
        if (!QFileInfo(folder).isDir()) {
            throw std::runtime_error(QStringLiteral("Папки «%1» нет: её переместили, удалили "
                                                    "или отключили диск.")
                                         .arg(QDir::toNativeSeparators(folder))
                                         .toStdString());
        }
        if (QFileInfo(folder).canonicalFilePath() ==
            QFileInfo(QDir::currentPath()).canonicalFilePath()) {
            const QString text = QStringLiteral("Эта папка уже открыта: %1")
                                     .arg(QDir::toNativeSeparators(QDir::currentPath()));
            showStatus(text, text);
            return;
        }
        const std::size_t changes = store.changeCount();
        const bool typedRow = entryRowTyped();
        if (changes > 0 || typedRow) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Несохранённые записи"),
                            changes > 0
                                ? QStringLiteral("Несохранённых изменений: %1. Сохранить их "
                                                 "в файлы категорий этой папки перед "
                                                 "переходом в другую?")
                                      .arg(countText(changes))
                                : QStringLiteral("Перейти в другую папку без этой записи?"),
                            QMessageBox::NoButton, this);
            box.setObjectName(QStringLiteral("switchFolderQuestion"));
            if (typedRow)
                box.setInformativeText(typedRowNote);
            QPushButton* save =
                changes > 0 ? box.addButton(QStringLiteral("Сохранить"), QMessageBox::AcceptRole)
                            : nullptr;
            QPushButton* discard =
                box.addButton(QStringLiteral("Не сохранять"), QMessageBox::DestructiveRole);
            QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
            box.setDefaultButton(save ? save : cancel);
            box.setEscapeButton(cancel);
            box.exec();
            const QAbstractButton* chosen = box.clickedButton();
            if (save && chosen == save) {
                // The switch follows once the save has written everything.
                folderAfterSave = folder;
                saveFiles();
                return;
            }
            if (chosen != discard)
                return;
            discardRecovery();
        }
        enterFolder(folder);
    });
}

// The old folder's records go with their view, their undo steps and their
// recovery file's handle; then the new folder is entered as a start
// enters it.
void MyForm::enterFolder(const QString& folder) {
    dataGridView1->setModel(nullptr);
    data.reset();
    editing->undoStack().clear();
    lastAdded.fill(std::nullopt);
    lastAddedRow.clear();
    recovery.reset();
    recoveryStale = false;
    store = Objects();
    store.announceChanges();
    setWindowModified(false);
    showChosenCategories();
    if (!QDir::setCurrent(folder)) {
        throw std::runtime_error(QStringLiteral("Не удалось перейти в папку «%1».")
                                     .arg(QDir::toNativeSeparators(folder))
                                     .toStdString());
    }
    auto presence = std::make_unique<FolderPresence>(QDir::currentPath());
    if (presence->other()) {
        QMessageBox::information(this, QStringLiteral("Файлы уже открыты"),
                                 otherWindowNotice(*presence->other()));
    }
    folderChoice->holdPresence(std::move(presence));
    folderChoice->entered(QDir::currentPath());
    // What the start of the folder settled or restored is said first.
    if (!startRecovery(*this).settled.isEmpty())
        return;
    const QString shown = QDir::toNativeSeparators(QDir::currentPath());
    showStatus(
        {QStringLiteral("Папка: %1. Записи загрузит «Загрузить из файла» (Ctrl+O).").arg(shown),
         QStringLiteral("Папка: %1").arg(shown), QStringLiteral("Другая папка открыта.")},
        QStringLiteral("Папка с записями: %1").arg(shown));
}

// The operator's typed row and the way out of a failure dialog.

std::vector<EntryCell> MyForm::entryCells() const {
    std::vector<EntryCell> cells;
    for (int column = 0; column < dataGridView2->columnCount(); ++column) {
        const QTableWidgetItem* item =
            dataGridView2->rowCount() > 0 ? dataGridView2->item(0, column) : nullptr;
        cells.push_back(item ? EntryCell(item->text()) : std::nullopt);
    }
    return cells;
}

// A row with any text in it, unless it is the row just added: the add
// command leaves the row as it was, for the next record to differ in a cell.
bool MyForm::entryRowTyped() {
    commitOpenEdit();
    const std::vector<EntryCell> cells = entryCells();
    const bool anyText = std::any_of(cells.begin(), cells.end(), [](const EntryCell& cell) {
        return cell && !cell->trimmed().isEmpty();
    });
    return anyText && cells != lastAddedRow;
}

QString MyForm::entryRowReminder() {
    return QStringLiteral("Новых записей для сохранения нет. %1 Чтобы сохранить её, нажмите "
                          "«Добавить», затем «Сохранить в файл».")
        .arg(typedRowNote);
}

void MyForm::chooseEntryCategory(int category) {
    if (entryRowTyped()) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Недобавленная запись"),
                        QStringLiteral("%1 Очистить строку ввода и перейти к категории «%2»?")
                            .arg(typedRowNote, categoryCaption(category)),
                        QMessageBox::NoButton, this);
        QPushButton* clear = box.addButton(QStringLiteral("Очистить"), QMessageBox::AcceptRole);
        QPushButton* keep = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
        box.setDefaultButton(keep);
        box.setEscapeButton(keep);
        box.exec();
        if (box.clickedButton() != clear)
            return;
    }
    setUpEntryGrid(category);
}

void MyForm::focusRefusedCell() {
    if (refusedColumn < 0 || refusedColumn >= dataGridView2->columnCount() ||
        dataGridView2->rowCount() == 0)
        return;
    tabControl1->setCurrentWidget(tabPage2);
    dataGridView2->setCurrentCell(0, refusedColumn);
    dataGridView2->scrollTo(dataGridView2->model()->index(0, refusedColumn));
    entryCellDelegate->markRefused(dataGridView2->model()->index(0, refusedColumn), refusedWhy);
    dataGridView2->viewport()->update();
    // The dialog had the keyboard; the window takes it back for the cell.
    activateWindow();
    dataGridView2->setFocus(Qt::OtherFocusReason);
    refusedColumn = -1;
}

// Records still pending are asked about first, through the close prompt:
// one click on a typo's dialog would otherwise lose them all. A close asked
// for while the failed command still runs follows once it has ended.
void MyForm::quitFromFailure() {
    if (store.pendingCount() == 0 && !entryRowTyped()) {
        QCoreApplication::exit(0);
        return;
    }
    quitWhenClosed = true;
    close();
}

void MyForm::endIfQuitting() {
    if (!quitWhenClosed)
        return;
    quitWhenClosed = false;
    QCoreApplication::exit(0);
}

} // namespace DevicleForm
