#pragma once

#include <QHeaderView>
#include <QScopedValueRollback>

class QTableView;

// A horizontal header whose captions wrap at word boundaries inside their
// column, and which grows as tall as its tallest caption, so that long
// captions such as "Доступно для покупки одной персоне" show whole.
class WrappingHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit WrappingHeaderView(QWidget* parent = nullptr);

    // Gives every column an equal share of `width`, but never less than its
    // caption's longest word needs, then fits the height to the captions.
    void spreadSections(int width);

    // Sets the height to that of the tallest wrapped caption.
    void fitHeightToCaptions();

    // While the returned guard lives, a change of the sections' count or
    // size does not fit the height: for a table given a model whose columns
    // spreadSections spreads right after, which fits them once.
    [[nodiscard]] QScopedValueRollback<bool> holdFits() {
        return QScopedValueRollback<bool>(spreading_, true);
    }

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    QString caption(int logicalIndex) const;
    int margin() const;
    int longestWordWidth(int logicalIndex) const;

    bool spreading_ = false;
};

// The width the columns of `view` share: the grid less its row numbers, its
// vertical scroll bar and its frame; what spreadSections is given.
int columnsWidth(const QTableView* view);
