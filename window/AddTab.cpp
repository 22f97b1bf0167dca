#include "AddTab.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"
#include "CellDelegate.h"
#include "CommandGuard.h"
#include "MyForm.h"
#include "RecordEditing.h"
#include "RecoveryKeeper.h"
#include "RussianCounts.h"
#include "StatusLine.h"
#include "UnsavedQuestion.h"
#include "WrappingHeaderView.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <algorithm>

namespace DevicleForm {

AddTab::AddTab(MyForm& form) : form(form) {}

void AddTab::chooseCategory(int category) {
    if (rowTyped()) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Недобавленная запись"),
                        QStringLiteral("%1 Очистить строку ввода и перейти к категории «%2»?")
                            .arg(typedRowNote(), categoryCaption(category)),
                        QMessageBox::NoButton, &form);
        QPushButton* clear = box.addButton(QStringLiteral("Очистить"), QMessageBox::AcceptRole);
        QPushButton* keep = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
        box.setDefaultButton(keep);
        box.setEscapeButton(keep);
        box.exec();
        if (box.clickedButton() != clear)
            return;
    }
    setUpGrid(category);
}

void AddTab::setUpGrid(int category) {
    QTableWidget* grid = form.dataGridView2;
    const QStringList captions = columnCaptions(category);
    form.currentobj = category;
    entryCategory = category;
    grid->setRowCount(0);
    grid->setColumnCount(0);
    form.entryCellDelegate->setColumnKinds(columnKinds(category));
    grid->setColumnCount(static_cast<int>(captions.size()));
    grid->setHorizontalHeaderLabels(captions);
    grid->setRowCount(1);
    lastAddedRow.clear();
    form.showChosenCategories();
    form.entryHeader->spreadSections(columnsWidth(grid));
}

// An editor still open in a cell holds text the grid has not taken yet.
// A click on "Добавить" commits it only later, when the focus change that
// the click causes is handled, and the shortcut does not move the focus at
// all. The cell's delegate, which made the editor, writes its text into the
// grid's item through its public setModelData, as the grid itself does on
// a commit; nothing depends on how the grid wires its delegate, nor on
// where the focus is. The editor stays open, as the operator left it.
void AddTab::commitOpenEdit() {
    QTableWidget* grid = form.dataGridView2;
    const QModelIndex current = grid->currentIndex();
    QWidget* editor = current.isValid() ? grid->indexWidget(current) : nullptr;
    if (!editor)
        return;
    grid->itemDelegateForIndex(current)->setModelData(editor, grid->model(), current);
}

void AddTab::addRecord() {
    commitOpenEdit();
    if (entryCategory < 0) {
        throw guard::TypingRefused(
            QStringLiteral("Сначала выберите категорию кнопкой на вкладке «Добавление»."),
            QStringLiteral("Кнопки категорий — слева, над полем «Новая запись»."));
    }
    Objects& store = form.store;
    std::vector<EntryCell> typed = cells();
    try {
        if (!confirmRepeatedAdd(typed))
            return;
        appendEntryRecord(store, entryCategory, typed);
    } catch (const entry::CellRefused& refusal) {
        refusedColumn = int(columnCaptions(entryCategory).indexOf(refusal.column()));
        refusedWhy = QString::fromUtf8(refusal.what());
        throw;
    }
    const std::size_t added = store.size(entryCategory) - 1;
    lastAdded[std::size_t(entryCategory)] = added;
    form.editing->recordAdded(entryCategory, added);
    lastAddedRow = std::move(typed);
    showAdded();
    // The record goes to the recovery file before the add command returns.
    // When that fails, the record stays (the operator typed it), and the
    // operator learns that it is not safe from a crash yet.
    form.recovery->protectAdded(entryCategory);
}

void AddTab::showAdded() {
    const QString caption = categoryCaption(entryCategory);
    const QString pending = countText(form.store.changeCount());
    const QString text =
        QStringLiteral("Запись добавлена: «%1». Не сохранено: %2.").arg(caption, pending);
    form.status->show({text,
                       QStringLiteral("Добавлено: «%1». Не сохранено: %2.").arg(caption, pending),
                       QStringLiteral("Добавлено. Не сохранено: %1.").arg(pending),
                       QStringLiteral("Не сохранено: %1.").arg(pending)},
                      text);
}

// The same row added twice in a row is more often a second press than a
// second appliance: asked first, «Нет» by default.
bool AddTab::confirmRepeatedAdd(const std::vector<EntryCell>& typed) {
    const Objects& store = form.store;
    const std::optional<std::size_t> last = lastAdded[std::size_t(entryCategory)];
    if (!last || *last >= store.size(entryCategory) || store.isRemoved(entryCategory, *last))
        return true;
    const bool same = visitCategory(entryCategory, [&]<class Leaf>(std::type_identity<Leaf>) {
        return formatLine(entryRecord<Leaf>(typed)) == formatLine(store.queue<Leaf>()[*last]);
    });
    if (!same)
        return true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Повторная запись"),
                    QStringLiteral("Такая запись только что добавлена. Добавить ещё одну?"),
                    QMessageBox::NoButton, &form);
    box.setObjectName(QStringLiteral("repeatedAddQuestion"));
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

std::vector<EntryCell> AddTab::cells() const {
    const QTableWidget* grid = form.dataGridView2;
    std::vector<EntryCell> typed;
    for (int column = 0; column < grid->columnCount(); ++column) {
        const QTableWidgetItem* item = grid->rowCount() > 0 ? grid->item(0, column) : nullptr;
        typed.push_back(item ? EntryCell(item->text()) : std::nullopt);
    }
    return typed;
}

bool AddTab::rowTyped() {
    commitOpenEdit();
    const std::vector<EntryCell> typed = cells();
    const bool anyText = std::any_of(typed.begin(), typed.end(), [](const EntryCell& cell) {
        return cell && !cell->trimmed().isEmpty();
    });
    return anyText && typed != lastAddedRow;
}

QString AddTab::rowReminder() {
    return QStringLiteral("Новых записей для сохранения нет. %1 Чтобы сохранить её, нажмите "
                          "«Добавить», затем «Сохранить в файл».")
        .arg(typedRowNote());
}

void AddTab::forgetAdded() {
    lastAdded.fill(std::nullopt);
    lastAddedRow.clear();
}

void AddTab::focusRefusedCell() {
    QTableWidget* grid = form.dataGridView2;
    if (refusedColumn < 0 || refusedColumn >= grid->columnCount() || grid->rowCount() == 0)
        return;
    form.tabControl1->setCurrentWidget(form.tabPage2);
    const QModelIndex cell = grid->model()->index(0, refusedColumn);
    grid->setCurrentCell(0, refusedColumn);
    grid->scrollTo(cell);
    form.entryCellDelegate->markRefused(cell, refusedWhy);
    grid->viewport()->update();
    // The dialog had the keyboard; the window takes it back for the cell.
    form.activateWindow();
    grid->setFocus(Qt::OtherFocusReason);
    refusedColumn = -1;
}

} // namespace DevicleForm
