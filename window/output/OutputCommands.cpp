/*
 * Gives a grid of records its commands (copy, select all, export, print, summary), a context menu
 * and a line of totals in the tab bar's corner. All but select-all run through the host's command
 * call, and each looks up the grid's model when it runs and does nothing without one. Exports and
 * large copies go to the host's start call as closures that share ownership of their OutputTable.
 * The totals line follows the signals of the current model and selection, which are connected
 * again when the grid is given another model; whole-column totals are cached until the model
 * reports a change.
 */
#include "OutputCommands.h"

#include "CategoryInfo.h"
#include "CategoryTableModel.h"
#include "Clipboard.h"
#include "CornerLabel.h"
#include "CsvWriter.h"
#include "OutputFolder.h"
#include "OutputTable.h"
#include "PrintRenderer.h"
#include "SummaryWindow.h"
#include "Totals.h"
#include "WorkControl.h"
#include "XlsxWriter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSettings>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// The totals of the shown records, kept while the model holds still: a
// change of selection within one column then costs nothing.
struct CachedTotals {
    // Compared by address, never dereferenced.
    const CategoryTableModel* model = nullptr;
    int column = -1;
    ColumnTotals totals;
};

// One object serves one grid and is its child, so it is destroyed with the grid. It declares no
// signals or slots of its own: connections go to member functions and lambdas.
class OutputCommands : public QObject {
public:
    OutputCommands(QWidget& form, const Objects& store, QTableView* view, QTabWidget* tabs,
                   OutputHost host)
        : QObject(view), form_(form), store_(store), view_(view), tabs_(tabs),
          host_(std::move(host)) {
        addActions();
        // Must come before follow(), which ends in showTotals() and there uses totals_.
        addTotalsLine();
        view_->installEventFilter(this);
        // The grid may already have its model, for which no further child event would come, so the
        // first connection is made here.
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The grid makes a new selection model as a child whenever it is
        // given a model (still under construction when the grid hears of
        // it); it is in place once the event loop runs again.
        if (watched == view_ && event->type() == QEvent::ChildAdded)
            QMetaObject::invokeMethod(
                this, [this] { follow(); }, Qt::QueuedConnection);
        // The event is only watched, never swallowed: the grid still handles it.
        return QObject::eventFilter(watched, event);
    }

private:
    // Null both when the grid has no model and when its model is of another type; callers treat
    // the two alike.
    CategoryTableModel* model() const { return qobject_cast<CategoryTableModel*>(view_->model()); }

    // Adding the action to the grid makes its shortcut work and also puts it in the context menu,
    // which showMenu() builds from the grid's action list. The order of the calls is therefore the
    // order in the menu.
    QAction* addAction(const QString& text, const QKeySequence& keys, Qt::ShortcutContext context,
                       void (OutputCommands::*command)()) {
        auto* action = new QAction(text, view_);
        action->setShortcut(keys);
        action->setShortcutContext(context);
        connect(action, &QAction::triggered, this, command);
        view_->addAction(action);
        return action;
    }

    void addActions() {
        // Copy and select-all belong to the grid; the other commands reach
        // the records from anywhere on their page.
        addAction(QStringLiteral("Копировать"), QKeySequence(Qt::CTRL | Qt::Key_C),
                  Qt::WidgetWithChildrenShortcut, &OutputCommands::copy);
        addAction(QStringLiteral("Выделить всё"), QKeySequence(Qt::CTRL | Qt::Key_A),
                  Qt::WidgetWithChildrenShortcut, &OutputCommands::selectAll);
        separator();
        addAction(QStringLiteral("Экспорт…"), QKeySequence(Qt::CTRL | Qt::Key_E),
                  Qt::WindowShortcut, &OutputCommands::exportShown);
        addAction(QStringLiteral("Печать…"), QKeySequence(Qt::CTRL | Qt::Key_P), Qt::WindowShortcut,
                  &OutputCommands::print);
        separator();
        addAction(QStringLiteral("Сводка…"), QKeySequence(Qt::CTRL | Qt::Key_G), Qt::WindowShortcut,
                  &OutputCommands::summary);

        // With this policy the grid emits a signal instead of handling the request itself. For a
        // scroll area the position is in viewport coordinates, hence the mapping through the
        // viewport.
        view_->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view_, &QWidget::customContextMenuRequested, this,
                [this](const QPoint& at) { showMenu(view_->viewport()->mapToGlobal(at)); });
        auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), view_);
        menuKey->setContext(Qt::WidgetWithChildrenShortcut);
        connect(menuKey, &QShortcut::activated, this, [this] {
            // Opened from the keyboard, the menu has no mouse position to use, so it appears at
            // the current cell. Without a current cell the rectangle is invalid and the viewport's
            // top left corner serves.
            const QRect cell = view_->visualRect(view_->currentIndex());
            const QPoint at = cell.isValid() ? cell.center() : QPoint(0, 0);
            showMenu(view_->viewport()->mapToGlobal(at));
        });
    }

    // A separator is an action in the grid's list like the others, so it keeps its place between
    // the groups when the menu is filled.
    void separator() {
        auto* line = new QAction(view_);
        line->setSeparator(true);
        view_->addAction(line);
    }

    void showMenu(const QPoint& at) {
        QMenu menu(view_);
        menu.setObjectName(QStringLiteral("outputMenu"));
        // Without a model there is nothing to act on; each action's own
        // state (an undo with nothing to undo) is kept, and given back. An
        // action of the window's own (a setting) says so by its property
        // "withoutRecords" and stays as it is.
        const bool shows = model() != nullptr;
        std::vector<std::pair<QAction*, bool>> states;
        for (QAction* action : view_->actions()) {
            // Noted before the change below, so that the loop after exec() can give it back.
            states.emplace_back(action, action->isEnabled());
            const bool ownState =
                action->isSeparator() || action->property("withoutRecords").toBool();
            // Can only disable: an action that was already disabled stays so whatever the model.
            action->setEnabled(action->isEnabled() && (ownState || shows));
            menu.addAction(action);
        }
        menu.exec(at);
        // The menu shares its actions with the shortcuts. Left disabled here, they would stay dead
        // on the keyboard even after the grid got a model.
        for (const auto& [action, enabled] : states)
            action->setEnabled(enabled);
    }

    void addTotalsLine() {
        // The page's controls stand at fixed places that leave no free line
        // on the page itself; the tab bar's right end is free on every window
        // size, and a corner widget never moves the pages.
        totals_ = new CornerLabel(tabs_);
        totals_->setObjectName(QStringLiteral("outputTotals"));
        totals_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        totals_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        totals_->setContentsMargins(0, 0, 6, 0);
        tabs_->setCornerWidget(totals_, Qt::TopRightCorner);
        // The corner belongs to all pages, so each change of page must decide anew whether the
        // line shows.
        connect(tabs_, &QTabWidget::currentChanged, this, [this] { showTotals(); });
    }

    // Listens to the model and selection the grid has now.
    void follow() {
        // This runs again for every child the grid gains, and the model may still be the same one.
        // Without dropping the old connections each signal would call its handler several times.
        for (const QMetaObject::Connection& connection : followed_)
            disconnect(connection);
        followed_.clear();
        if (CategoryTableModel* shown = model()) {
            // A changed model makes the kept totals stale, so the cache goes before the line is
            // written again.
            auto changed = [this] {
                cache_.reset();
                showTotals();
            };
            followed_ << connect(shown, &QAbstractItemModel::modelReset, this, changed)
                      << connect(shown, &QAbstractItemModel::rowsInserted, this, changed)
                      << connect(shown, &QAbstractItemModel::rowsRemoved, this, changed)
                      << connect(shown, &QAbstractItemModel::layoutChanged, this, changed)
                      << connect(shown, &QAbstractItemModel::dataChanged, this, changed);
        }
        if (QItemSelectionModel* selection = view_->selectionModel()) {
            // A moved selection leaves the records as they were, so the cache stays and moving
            // within a column does not sum it again.
            auto moved = [this] { showTotals(); };
            followed_ << connect(selection, &QItemSelectionModel::selectionChanged, this, moved)
                      << connect(selection, &QItemSelectionModel::currentChanged, this, moved);
        }
        // A new model could lie at the address of a destroyed one, which the pointer comparison in
        // showTotals() would not notice.
        cache_.reset();
        showTotals();
    }

    // Writes the corner line anew from the grid's present state: the number of records, and for a
    // current cell in an integer column also the totals of the selected cells or of the whole
    // column.
    void showTotals() {
        const bool onPage = tabs_->currentWidget() && tabs_->currentWidget()->isAncestorOf(view_);
        CategoryTableModel* shown = model();
        // Hidden while another page is in front, as the numbers would not belong to what the
        // operator sees.
        totals_->setVisible(onPage && shown);
        if (!onPage || !shown)
            return;
        const int rows = shown->rowCount();
        QString line = QStringLiteral("Записей: %1").arg(groupedNumber(rows));
        const QModelIndex current = view_->currentIndex();
        const std::vector<FieldKind> kinds = columnKinds(shown->category());
        // The validity test must come first: an invalid index has column -1, which would index
        // outside kinds.
        if (current.isValid() && kinds[std::size_t(current.column())] == FieldKind::Integer) {
            const int column = current.column();
            const QItemSelection selection = view_->selectionModel()->selection();
            // Several cells selected in the column: their totals, as a
            // spreadsheet shows; otherwise the whole column's.
            std::optional<OutputTable> selected;
            int selectedRows = 0;
            if (!selection.isEmpty()) {
                QItemSelection inColumn;
                for (const QItemSelectionRange& range : selection) {
                    // Cuts each selected range down to the current column. A block over columns 2
                    // to 5 with the current cell in column 3 gives only its cells in column 3; a
                    // range that misses the column gives nothing.
                    if (range.left() <= column && column <= range.right())
                        inColumn.select(shown->index(range.top(), column),
                                        shown->index(range.bottom(), column));
                }
                if (!inColumn.isEmpty()) {
                    selected.emplace(store_, *shown, inColumn);
                    selectedRows = selected->rowCount();
                }
            }
            ColumnTotals totals;
            // One selected row is just the current cell, and all rows are the whole column, so
            // both take the other branch. With 340 records, 12 selected read «Выделено: 12 из
            // 340».
            if (selectedRows > 1 && selectedRows < rows) {
                // Column 0, not `column`: this table was built from a selection one column wide.
                totals = columnTotals(*selected, 0);
                line = QStringLiteral("Выделено: %1 из %2")
                           .arg(groupedNumber(selectedRows), groupedNumber(rows));
            } else {
                // Only whole-column totals are kept; those of a selection are summed at each call.
                if (!cache_ || cache_->model != shown || cache_->column != column)
                    cache_ = CachedTotals{shown, column,
                                          columnTotals(OutputTable(store_, *shown), column)};
                totals = cache_->totals;
            }
            line +=
                QStringLiteral(" · «%1» — %2")
                    .arg(shown->headerData(column, Qt::Horizontal).toString(), totalsText(totals));
        }
        totals_->setLine(line);
        totals_->setToolTip(line);
    }

    void copy() {
        host_.command([this] {
            CategoryTableModel* shown = model();
            if (!shown)
                return;
            QItemSelection selection = view_->selectionModel()->selection();
            // With nothing selected the current cell alone is copied; without a current cell there
            // is nothing to copy.
            if (selection.isEmpty()) {
                const QModelIndex current = view_->currentIndex();
                if (!current.isValid())
                    return;
                selection.select(current, current);
            }
            // Shared, because the background closure may still need the table after this function
            // has returned.
            auto table = std::make_shared<const OutputTable>(store_, *shown, selection);
            // A few screens of cells are copied at once; more go to the
            // window's background work, with progress and «Отмена».
            constexpr qint64 cellsCopiedAtOnce = 100000;
            // Widened before multiplying, so that rows times columns cannot overflow an int. With
            // 20 columns, 5000 rows are still copied at once and 5001 go to the background.
            if (qint64(table->rowCount()) * table->columnCount() <= cellsCopiedAtOnce) {
                QApplication::clipboard()->setMimeData(clipboardData(clipboardTexts(*table)));
                return;
            }
            // Joins the two closures below: the work fills the texts, the closing step puts them
            // on the clipboard. The clipboard is kept out of the work because Qt's GUI classes
            // belong to the main thread.
            auto texts = std::make_shared<ClipboardTexts>();
            host_.start(
                {QStringLiteral("Копирование"),
                 QStringLiteral("Копирование записей в буфер обмена…"),
                 [table, texts](const WorkControl& control) {
                     *texts = clipboardTexts(*table, &control);
                 },
                 [texts] { QApplication::clipboard()->setMimeData(clipboardData(*texts)); },
                 QStringLiteral("Скопировано записей: %1.").arg(groupedNumber(table->rowCount()))});
        });
    }

    void selectAll() {
        if (model())
            view_->selectAll();
    }

    void exportShown() {
        host_.command([this] {
            CategoryTableModel* shown = model();
            if (!shown)
                return;
            QSettings settings;
            const QString folder = settings.value(outputFolderKey, QDir::homePath()).toString();
            const QString csvFilter = QStringLiteral("CSV, через «;» (*.csv)");
            const QString xlsxFilter = QStringLiteral("Книга Excel (*.xlsx)");
            // Passed in as the filter chosen at first and set by the dialog to the one the
            // operator left chosen.
            QString filter = csvFilter;
            // The suggested name is the category's file name up to its first dot; the ending
            // depends on the format and is settled below.
            QString path = QFileDialog::getSaveFileName(
                &form_, QStringLiteral("Экспорт записей"),
                QDir(folder).filePath(categoryFileName(shown->category()).section(u'.', 0, 0)),
                csvFilter + QStringLiteral(";;") + xlsxFilter, &filter);
            if (path.isEmpty())
                return;
            const QString suffix = QFileInfo(path).suffix().toLower();
            // A typed ending outweighs the filter: «a.xlsx» is written as a workbook even under
            // the CSV filter. Without a known ending the filter decides, so «a» becomes «a.xlsx»
            // under the Excel filter and «a.txt» becomes «a.txt.csv» under the CSV one.
            const bool xlsx = suffix == QStringLiteral("xlsx") ||
                              (suffix != QStringLiteral("csv") && filter == xlsxFilter);
            if (suffix != QStringLiteral("csv") && suffix != QStringLiteral("xlsx"))
                path += xlsx ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
            // Remembered before the work starts, so the next dialog opens in this folder even if
            // the export is cancelled or fails.
            settings.setValue(outputFolderKey, QFileInfo(path).absolutePath());
            // Built without a selection, unlike in copy(): selected cells do not narrow an export.
            auto table = std::make_shared<const OutputTable>(store_, *shown);
            const QString name = QFileInfo(path).fileName();
            host_.start({QStringLiteral("Экспорт"),
                         QStringLiteral("Запись в «%1»…").arg(name),
                         [table, path, xlsx](const WorkControl& control) {
                             if (xlsx)
                                 exportXlsx(path, *table, &control);
                             else
                                 exportCsv(path, *table, &control);
                         },
                         {},
                         QStringLiteral("Экспортировано записей: %1, файл «%2».")
                             .arg(groupedNumber(table->rowCount()), name)});
        });
    }

    void print() {
        host_.command([this] {
            CategoryTableModel* shown = model();
            if (!shown)
                return;
            QPrinter printer(QPrinter::HighResolution);
            preparePrinter(printer);
            const OutputTable table(store_, *shown);
            const PrintHeading heading{categoryCaption(shown->category()), QDate::currentDate(),
                                       shown->filter()};
            QPrintPreviewDialog preview(&printer, &form_);
            preview.setWindowTitle(QStringLiteral("Печать — %1").arg(heading.title));
            // The preview may ask for painting more than once, for instance after a change of page
            // layout, and each time the same table is drawn. Capturing by reference holds because
            // exec() returns only when the dialog closes, while the locals still exist.
            connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                    [&](QPrinter* target) { printTable(*target, table, heading); });
            preview.exec();
        });
    }

    void summary() {
        host_.command([this] {
            CategoryTableModel* shown = model();
            if (!shown)
                return;
            auto* window = new SummaryWindow(store_, *shown, &form_);
            // show() returns at once, so no code here is left to delete the window; it deletes
            // itself when closed, or goes with the form, its parent.
            window->setAttribute(Qt::WA_DeleteOnClose);
            // Blocks input to the form while the summary is open.
            window->setWindowModality(Qt::WindowModal);
            window->show();
        });
    }

    // The form and the store are held by reference and must outlive this object.
    QWidget& form_;
    const Objects& store_;
    QTableView* view_;
    QTabWidget* tabs_;
    OutputHost host_;
    // Null until addTotalsLine() has run; the tab widget is its parent.
    CornerLabel* totals_ = nullptr;
    // Connections to the current model and selection model, kept so that follow() can undo them.
    QList<QMetaObject::Connection> followed_;
    // Empty after each change of the model, until a whole column is summed again.
    std::optional<CachedTotals> cache_;
};

} // namespace

// The pointer is not kept, since the grid owns the new object. Call it once for a grid: a second
// call would add every action and shortcut again.
void installOutputCommands(QWidget& form, const Objects& store, QTableView* view, QTabWidget* tabs,
                           OutputHost host) {
    new OutputCommands(form, store, view, tabs, std::move(host));
}
