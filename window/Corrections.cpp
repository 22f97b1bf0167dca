#include "Corrections.h"

#include "CategoryInfo.h"
#include "MyForm.h"
#include "RecordEditing.h"
#include "RecoveryKeeper.h"
#include "RussianCounts.h"
#include "StatusLine.h"
#include "StatusText.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QUndoStack>
#include <algorithm>
#include <optional>

namespace DevicleForm {

namespace {

// The rows of the selection, ascending, else the current row. By the
// selection's ranges: Ctrl+A over a million rows is one range, where
// listing its cells would make nine million indexes.
std::vector<int> selectedRows(const QTableView& view) {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : view.selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    if (rows.empty() && view.currentIndex().isValid())
        rows.push_back(view.currentIndex().row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// As in a spreadsheet, the current row goes to the record after the first
// one deleted (the last record left when none follows).
std::optional<std::size_t> recordAfter(const CategoryTableModel& model,
                                       const std::vector<int>& rows) {
    std::optional<std::size_t> next;
    for (int row = rows.front() + 1, r = 1; row < model.rowCount() && !next; ++row) {
        while (r < int(rows.size()) && rows[std::size_t(r)] < row)
            ++r;
        if (r >= int(rows.size()) || rows[std::size_t(r)] != row)
            next = model.positionOfRow(row);
    }
    for (int row = rows.front() - 1; row >= 0 && !next; --row)
        next = model.positionOfRow(row);
    return next;
}

bool confirmDelete(QWidget* parent, std::size_t count, int category) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Удаление записей"),
                    QStringLiteral("Удалить %1 из категории «%2»?")
                        .arg(recordsCountText(count), categoryCaption(category)),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("deleteQuestion"));
    QPushButton* remove = box.addButton(QStringLiteral("Удалить"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    // The delete can be undone: Return deletes.
    box.setDefaultButton(remove);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == remove;
}

} // namespace

Corrections::Corrections(MyForm& form) : form(form) {
    QUndoStack& stack = form.editing->undoStack();
    QObject::connect(&stack, &QUndoStack::indexChanged, this, [this] { showStepActions(); });
    QObject::connect(&stack, &QUndoStack::cleanChanged, this, [this] { showStepActions(); });
    // An undo may bring back an added record that a save left out while it
    // was removed: the recovery file then keeps it again.
    StoreEvents& events = form.store.events();
    QObject::connect(&events, &StoreEvents::recordsRestored, this,
                     [this] { this->form.recovery->pendingChanged(); });
    // An added record corrected before it was saved: the recovery file
    // keeps it as it stands now.
    QObject::connect(&events, &StoreEvents::recordChanged, this,
                     [this](int category, std::size_t position) {
                         if (this->form.store.isAdded(category, position))
                             this->form.recovery->pendingChanged();
                     });
}

void Corrections::showStepActions() {
    const RecordEditing& editing = *form.editing;
    const QUndoStack& stack = form.editing->undoStack();
    form.undoAction->setText(stepActionText(QStringLiteral("Отменить"), stack.undoText()));
    form.redoAction->setText(stepActionText(QStringLiteral("Повторить"), stack.redoText()));
    form.undoAction->setEnabled(editing.isEnabled() && stack.canUndo());
    form.redoAction->setEnabled(editing.isEnabled() && stack.canRedo());
}

void Corrections::takeStep(bool back) {
    QUndoStack& stack = form.editing->undoStack();
    if (!form.editing->isEnabled() || !(back ? stack.canUndo() : stack.canRedo()))
        return;
    const QString step = back ? stack.undoText() : stack.redoText();
    if (back)
        stack.undo();
    else
        stack.redo();
    const QString left = countText(form.store.changeCount());
    const QString text = (back ? QStringLiteral("Отменено: %1. Не сохранено: %2.")
                               : QStringLiteral("Повторено: %1. Не сохранено: %2."))
                             .arg(step, left);
    form.status->show({text,
                       (back ? QStringLiteral("Отменено. Не сохранено: %1.")
                             : QStringLiteral("Повторено. Не сохранено: %1."))
                           .arg(left),
                       QStringLiteral("Не сохранено: %1.").arg(left)},
                      text);
}

void Corrections::deleteSelectedRecords() {
    if (!form.data)
        return;
    const CategoryTableModel& model = *form.data;
    QTableView* view = form.dataGridView1;
    const std::vector<int> rows = selectedRows(*view);
    if (rows.empty())
        return;
    const int category = model.category();
    if (!confirmDelete(&form, rows.size(), category))
        return;
    std::vector<std::size_t> positions;
    positions.reserve(rows.size());
    for (int row : rows)
        positions.push_back(model.positionOfRow(row));
    // The current row goes to the next record left, and nothing stays selected.
    const std::optional<std::size_t> next = recordAfter(model, rows);
    const int column = std::max(view->currentIndex().column(), 0);
    view->selectionModel()->clearSelection();
    form.editing->removeRecords(category, std::move(positions));
    if (const int row = next ? model.rowOfPosition(*next) : -1; row >= 0)
        view->selectionModel()->setCurrentIndex(model.index(row, column),
                                                QItemSelectionModel::NoUpdate);
    const QString text = QStringLiteral("Удалено: %1 из «%2». Ctrl+Z вернёт их.")
                             .arg(recordsCountText(rows.size()), categoryCaption(category));
    form.status->show(text, text);
}

} // namespace DevicleForm
