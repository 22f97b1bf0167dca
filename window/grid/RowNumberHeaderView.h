#pragma once

#include <QHeaderView>
#include <optional>

// The grid's row numbers. QHeaderView measures the numbers of the first and
// last hundred rows each time it has dropped the width it measured, which a
// table taking a new model makes it do several times over; a row's number
// is its place, so what was measured holds for as long as the model, the
// row count, the font and the style stay.
class RowNumberHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit RowNumberHeaderView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Measured {
        int rows;
        QSize hint;
    };
    mutable std::optional<Measured> measured_;
    QMetaObject::Connection headerFollowed_;
};
