/*
 * Draws and edits cells by the kind of their column and frames at most one refused cell. The
 * column kinds decide the alignment both when a cell is painted and when its line editor opens.
 * markRefused keeps the cell as a persistent index and follows its model's dataChanged; paint and
 * toolTipFor read that mark until clearMark drops it. toolTipFor fills its options through
 * initStyleOption, as painting does, so it measures the text that is drawn.
 */
#include "CellDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr Qt::Alignment numberAlignment = Qt::AlignRight | Qt::AlignVCenter;

// The mark of a refused cell: a red frame, seen over the selection too.
const QColor refusedColour(0xC0, 0x1C, 0x28);
constexpr int refusedFrame = 2;

} // namespace

bool CellDelegate::isIntegerColumn(int column) const {
    // The sign is tested before the cast, which would turn -1 into a huge index. A column beyond
    // the kinds set so far counts as not integer.
    return column >= 0 && std::size_t(column) < kinds_.size() &&
           kinds_[std::size_t(column)] == FieldKind::Integer;
}

void CellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (isIntegerColumn(index.column()))
        option->displayAlignment = numberAlignment;
}

void CellDelegate::markRefused(const QModelIndex& index, const QString& why) {
    // Dropping the old mark first also ends its connection, so an invalid index simply leaves no
    // mark.
    clearMark();
    if (!index.isValid())
        return;
    marked_ = index;
    markReason_ = why;
    // Any change of the cell's value takes the mark away: the operator has
    // put it right, or tried to.
    markFollow_ = connect(index.model(), &QAbstractItemModel::dataChanged, this,
                          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                              // The range may cover more than the marked cell: a change of columns
                              // 0 to 5 in its row clears a mark in column 2. A mark whose row has
                              // gone is invalid and is cleared at the next change.
                              if (!marked_.isValid() ||
                                  QItemSelectionRange(topLeft, bottomRight).contains(marked_))
                                  clearMark();
                          });
}

void CellDelegate::clearMark() {
    disconnect(markFollow_);
    marked_ = QPersistentModelIndex();
    markReason_.clear();
}

void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    if (!marked_.isValid() || index != marked_)
        return;
    painter->save();
    painter->setPen(QPen(refusedColour, refusedFrame));
    painter->setBrush(Qt::NoBrush);
    // A pen 2 wide reaches one pixel to each side of the outline, so the inset of 1 keeps the
    // frame inside the cell: in a cell 100 wide the outline runs from 1 to 99 and the stroke from
    // 0 to 100.
    painter->drawRect(option.rect.adjusted(1, 1, -1, -1));
    painter->restore();
}

QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && isIntegerColumn(index.column()))
        line->setAlignment(numberAlignment);
    return editor;
}

void CellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                const QModelIndex& index) const {
    const auto* line = qobject_cast<QLineEdit*>(editor);
    // Without this the base class would write the untouched editor's text to the model, giving a
    // value to a cell that had none.
    if (line && !line->isModified() && !index.data(Qt::EditRole).isValid())
        return;
    QStyledItemDelegate::setModelData(editor, model, index);
}

QString CellDelegate::toolTipFor(const QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    if (!index.isValid())
        return {};
    QStyleOptionViewItem cell = option;
    // The option passed in need not carry the cell's text or alignment; this fills them into the
    // copy.
    initStyleOption(&cell, index);
    QString own = index.data(Qt::ToolTipRole).toString();
    if (marked_.isValid() && index == marked_)
        own = own.isEmpty() ? markReason_ : markReason_ + u'\n' + own;
    // The style draws the text inside the cell's text rectangle less a
    // margin on each side, and elides what does not fit.
    const QStyle* style = view ? view->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view);
    // With a style margin of 2 this gives 3 on each side, so a text rectangle 100 wide holds 94
    // pixels of text and 95 counts as cut.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const bool cut = !cell.text.isEmpty() &&
                     cell.fontMetrics.horizontalAdvance(cell.text) > textRect.width() - 2 * margin;
    if (!cut)
        return own;
    return own.isEmpty() ? cell.text : cell.text + u'\n' + own;
}

bool CellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                             const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !view)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = toolTipFor(view, option, index);
    if (tip.isEmpty()) {
        // Takes down a tip still showing for the cell the pointer came from.
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // The rectangle is in viewport coordinates; the tip goes once the pointer leaves it.
    QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}
