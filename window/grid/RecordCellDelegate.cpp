/*
 * Commits edits so that a refused value can keep its editor open. eventFilter takes Return and
 * Enter before the base class and calls commit itself, closing the editor only if that succeeds.
 * Other commits come from the view through setModelData, which has no way to report a refusal and
 * drops the result.
 */
#include "RecordCellDelegate.h"

#include "CategoryTableModel.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QToolTip>

namespace {
constexpr char indexProperty[] = "recordCellIndex";
}

QWidget* RecordCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    QWidget* editor = CellDelegate::createEditor(parent, option, index);
    // eventFilter is given only the editor, so the cell travels with it; a persistent index stays
    // right when rows move.
    editor->setProperty(indexProperty, QVariant::fromValue(QPersistentModelIndex(index)));
    return editor;
}

bool RecordCellDelegate::commit(QWidget* editor, QAbstractItemModel* model,
                                const QModelIndex& index) const {
    const auto* line = qobject_cast<QLineEdit*>(editor);
    const QString text = line ? line->text() : editor->property("text").toString();
    // Unchanged text counts as a success without reaching the model, so neither signal is sent and
    // Return just closes the editor.
    if (text == index.data(Qt::EditRole).toString())
        return true;
    if (model->setData(index, text, Qt::EditRole)) {
        emit accepted(index);
        return true;
    }
    const auto* records = qobject_cast<const CategoryTableModel*>(model);
    const QString why = records && !records->lastRefusal().isEmpty()
                            ? records->lastRefusal()
                            : QStringLiteral("Значение не принято.");
    QToolTip::showText(editor->mapToGlobal(QPoint(0, editor->height())), why, editor);
    emit refused(why);
    return false;
}

void RecordCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                      const QModelIndex& index) const {
    commit(editor, model, index);
}

bool RecordCellDelegate::eventFilter(QObject* watched, QEvent* event) {
    auto* editor = qobject_cast<QWidget*>(watched);
    if (editor && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QPersistentModelIndex index =
                editor->property(indexProperty).value<QPersistentModelIndex>();
            // If the cell has gone while its editor was open, there is nothing to commit to and
            // the editor is closed.
            if (index.isValid() &&
                !commit(editor, const_cast<QAbstractItemModel*>(index.model()), index))
                return true; // stays open, with the text as typed
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            return true;
        }
    }
    return CellDelegate::eventFilter(watched, event);
}
