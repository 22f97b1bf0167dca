#pragma once

#include "Categories.h"

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <vector>

// How both grids draw and edit their cells: integers right-aligned, as
// numbers are read, and a text cut short by its cell shown whole in the
// cell's tooltip.
class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The kind of each column of the category the grid shows now.
    void setColumnKinds(std::vector<FieldKind> kinds) { kinds_ = std::move(kinds); }
    bool isIntegerColumn(int column) const;

    // The tooltip for the cell: its whole text when the cell cuts it short,
    // followed by what the model says of the cell (its own tooltip); empty
    // when there is neither.
    QString toolTipFor(const QAbstractItemView* view, const QStyleOptionViewItem& option,
                       const QModelIndex& index) const;

    // Marks the cell a command refused, with the reason in its tooltip,
    // until its value changes or the grid takes other columns.
    void markRefused(const QModelIndex& index, const QString& why);
    QModelIndex markedCell() const { return marked_; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    // A cell that holds no value keeps none when its editor is left without
    // a key typed; a text typed, even one rubbed out again, is its value.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    void clearMark();

    std::vector<FieldKind> kinds_;
    QPersistentModelIndex marked_;
    QString markReason_;
    QMetaObject::Connection markFollow_;
};
