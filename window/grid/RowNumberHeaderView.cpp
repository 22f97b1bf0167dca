/*
 * Keeps the size last measured and hands it out again from sizeHint, until a new model, changed
 * vertical header data, font or style empties the store; a changed row count is noticed at the
 * next call.
 */
#include "RowNumberHeaderView.h"

#include <QEvent>

RowNumberHeaderView::RowNumberHeaderView(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
    // As the table's own vertical header: a click on a number selects the row.
    setSectionsClickable(true);
    setHighlightSections(true);
}

void RowNumberHeaderView::setModel(QAbstractItemModel* model) {
    if (model == this->model())
        return;
    // The old model may live on after the switch, and its signal would go on clearing the size
    // measured for the new one.
    disconnect(headerFollowed_);
    measured_.reset();
    QHeaderView::setModel(model);
    if (model) {
        headerFollowed_ = connect(model, &QAbstractItemModel::headerDataChanged, this,
                                  [this](Qt::Orientation changed) {
                                      if (changed == orientation())
                                          measured_.reset();
                                  });
    }
}

QSize RowNumberHeaderView::sizeHint() const {
    if (!measured_ || measured_->rows != count())
        measured_ = Measured{count(), QHeaderView::sizeHint()};
    return measured_->hint;
}

void RowNumberHeaderView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        measured_.reset();
    QHeaderView::changeEvent(event);
}
