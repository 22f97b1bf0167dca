#pragma once

#include "CellDelegate.h"

// The view grid's cells (CellDelegate.h), edited. Return commits the cell through the model's
// setData; a refused value keeps the editor open with the text as typed,
// and `refused` says why (a tooltip at the cell shows it too), so the
// operator corrects it in place. Esc cancels as usual; leaving the cell
// commits, and a refusal then leaves the record as it was.
class RecordCellDelegate : public CellDelegate {
    Q_OBJECT
public:
    using CellDelegate::CellDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

signals:
    void refused(const QString& why) const;
    // The model took a new value for the cell.
    void accepted(const QModelIndex& cell) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Commits the editor's text; false when the model refused it.
    bool commit(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const;
};
