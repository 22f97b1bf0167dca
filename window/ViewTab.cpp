#include "ViewTab.h"

#include "CategoryInfo.h"
#include "MyForm.h"
#include "RecordCellDelegate.h"
#include "RecordEditing.h"
#include "RussianCounts.h"
#include "StatusText.h"
#include "WaitCursor.h"
#include "WrappingHeaderView.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>

namespace DevicleForm {

ViewTab::ViewTab(MyForm& form) : form(form) {}

void ViewTab::showCategory(int category) {
    form.currentobj = category;
    auto model = std::make_unique<CategoryTableModel>(form.store, category);
    // A new table starts in queue order, filtered as the field says.
    if (!form.textBox1->text().isEmpty()) {
        WaitCursor busy;
        model->setFilter(form.textBox1->text());
    }
    model->setCellEditor(form.editing->cellEditor());
    // The arrow of the previous table goes before the view shows this one.
    form.viewHeader->setSortIndicator(-1, Qt::AscendingOrder);
    form.viewCellDelegate->setColumnKinds(columnKinds(category));
    {
        // The captions are fitted once, as the columns are spread below.
        const auto heldFits = form.viewHeader->holdFits();
        form.dataGridView1->setModel(model.get());
    }
    // The previous model goes only now that the view no longer shows it.
    form.data = std::move(model);
    followModel();
    form.viewHeader->spreadSections(columnsWidth(form.dataGridView1));
    form.showChosenCategories();
    recordsChanged();
    // Records put into the queues directly, bypassing the store's notice,
    // show in the caption's "[*]" once the operator looks at a table.
    form.setWindowModified(form.store.changeCount() > 0);
}

void ViewTab::followModel() {
    CategoryTableModel* model = form.data.get();
    // Records appended or filtered: the counts and the arrow follow.
    QObject::connect(model, &CategoryTableModel::countsChanged, this, [this] { recordsChanged(); });
    // A sort runs on this thread between these two; the model sends the
    // second one also when the sort fails.
    QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
                     [] { QApplication::setOverrideCursor(Qt::WaitCursor); });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, this, [this] {
        QApplication::restoreOverrideCursor();
        showSortIndicator();
    });
    // The view's sort comes from Qt's event loop, which must not see the
    // failure; the operator sees it as any command's.
    QObject::connect(model, &CategoryTableModel::sortFailed, this,
                     [this](const std::exception_ptr& failure) {
                         form.guarded([&failure] { std::rethrow_exception(failure); });
                     });
}

void ViewTab::showFoundRecord(int category, std::size_t position) {
    form.tabControl1->setCurrentWidget(form.tabPage1);
    if (!form.data || form.data->category() != category)
        showCategory(category);
    const CategoryTableModel& model = *form.data;
    const auto rowOf = [&model, position] {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.positionOfRow(row) == position)
                return row;
        }
        return -1;
    };
    int row = rowOf();
    if (row < 0 && !form.textBox1->text().isEmpty()) {
        const QSignalBlocker quiet(form.textBox1);
        form.textBox1->clear();
        applyFilter();
        row = rowOf();
    }
    if (row < 0)
        return;
    QTableView* view = form.dataGridView1;
    const QModelIndex cell = form.data->index(row, 0);
    view->setCurrentIndex(cell);
    view->selectionModel()->select(cell,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollTo(cell, QAbstractItemView::PositionAtCenter);
    form.activateWindow();
    view->setFocus(Qt::OtherFocusReason);
}

void ViewTab::applyFilter() {
    if (!form.data) // the next category shown takes the filter
        return;
    WaitCursor busy;
    // The counts follow through recordsChanged.
    form.data->setFilter(form.textBox1->text());
}

// The model took in appended records or another filter: the counts change,
// and rows appended after a sort put an end to its arrow.
void ViewTab::recordsChanged() {
    showSortIndicator();
    showRecordCount();
}

// The header's arrow stands on the column that all rows are ordered by; a
// new table, or records appended after a sort, have none.
void ViewTab::showSortIndicator() {
    const std::optional<int> column = form.data ? form.data->sortColumn() : std::nullopt;
    if (!column) {
        form.viewHeader->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    form.viewHeader->setSortIndicator(*column, form.data->sortOrder() == SortOrder::Ascending
                                                   ? Qt::AscendingOrder
                                                   : Qt::DescendingOrder);
}

void ViewTab::showRecordCount() {
    if (!form.data)
        return;
    const CategoryTableModel& model = *form.data;
    QLabel* label = form.label1;
    const QString caption = categoryCaption(model.category());
    const QString total = countText(model.recordCount());
    // Two short lines under the filter, shorter still where the font makes
    // them too wide; the tooltip says it in full.
    const auto fitted = [label](const QStringList& wordings) {
        return fittingText(wordings, [label](const QString& text) {
            label->setText(text);
            return showsWhole(*label);
        });
    };
    if (model.filter().isEmpty()) {
        label->setText(fitted({QStringLiteral("%1\nЗаписей: %2").arg(caption, total),
                               QStringLiteral("%1\n%2").arg(caption, total), total}));
        label->setToolTip(QStringLiteral("%1: записей %2").arg(caption, total));
        return;
    }
    const QString shown = countText(static_cast<std::size_t>(model.rowCount()));
    label->setText(fitted({QStringLiteral("%1\n%2 из %3").arg(caption, shown, total),
                           QStringLiteral("%1 из %2").arg(shown, total)}));
    label->setToolTip(QStringLiteral("%1: показано записей с «%2» — %3 из %4")
                          .arg(caption, model.filter(), shown, total));
}

} // namespace DevicleForm
