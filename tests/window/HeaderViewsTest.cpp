#include "RowNumberHeaderView.h"
#include "WrappingHeaderView.h"

#include <QAbstractTableModel>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Rows numbered as the grid numbers them, or with a prefix where a test
// changes the numbers' texts; counts what the headers ask of it.
class NumberedRows : public QAbstractTableModel {
public:
    explicit NumberedRows(int rows) : rows_(rows) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 9;
    }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal) {
            ++captionsRead;
            return role == Qt::DisplayRole ? QVariant(QStringLiteral("Доступно для покупки одной "
                                                                     "персоне, столбец %1")
                                                          .arg(section))
                                           : QVariant();
        }
        ++numbersRead;
        if (role != Qt::DisplayRole)
            return {};
        return prefix_ + QString::number(section + 1);
    }
    void setRows(int rows) {
        beginResetModel();
        rows_ = rows;
        endResetModel();
    }
    void setPrefix(const QString& prefix) {
        prefix_ = prefix;
        emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
    }
    mutable int numbersRead = 0;
    mutable int captionsRead = 0;

private:
    int rows_;
    QString prefix_;
};

// What Qt's own vertical header measures for the same model and font; an
// empty one says -1 or 0, which a table takes alike.
int qtWidth(QAbstractItemModel& model, const QFont& font) {
    QHeaderView plain(Qt::Vertical);
    plain.setFont(font);
    plain.setModel(&model);
    return std::max(0, plain.sizeHint().width());
}

TEST(RowNumberHeader, IsAsWideAsQtMeasuresAtEveryRowCountFontAndText) {
    RowNumberHeaderView header;
    NumberedRows rows(0);
    header.setModel(&rows);
    for (const int count : {0, 9, 10, 12345, 100000, 7}) {
        rows.setRows(count);
        EXPECT_EQ(std::max(0, header.sizeHint().width()), qtWidth(rows, header.font()))
            << count << " rows";
    }
    rows.setRows(100000);
    const int plainWidth = header.sizeHint().width();

    QFont larger = header.font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    header.setFont(larger);
    EXPECT_GT(header.sizeHint().width(), plainWidth);
    EXPECT_EQ(header.sizeHint().width(), qtWidth(rows, larger));

    rows.setPrefix(QStringLiteral("№ "));
    EXPECT_EQ(header.sizeHint().width(), qtWidth(rows, larger));

    NumberedRows other(3);
    header.setModel(&other);
    EXPECT_EQ(header.sizeHint().width(), qtWidth(other, larger));
}

TEST(RowNumberHeader, MeasuresTheNumbersOnceWhileATableTakesItsModel) {
    NumberedRows measuredOnce(100000);
    {
        QHeaderView plain(Qt::Vertical);
        plain.setModel(&measuredOnce);
        plain.sizeHint();
    }
    ASSERT_GT(measuredOnce.numbersRead, 0);

    // The table asks for the width at each step of taking a model and of
    // laying it out; Qt's header measures anew at several of them.
    QTableView view;
    view.setVerticalHeader(new RowNumberHeaderView(&view));
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    NumberedRows rows(100000);
    view.setModel(&rows);
    QCoreApplication::processEvents();
    EXPECT_LT(rows.numbersRead, 2 * measuredOnce.numbersRead)
        << "one measuring reads " << measuredOnce.numbersRead;
}

TEST(RowNumberHeader, TakesTheTablesPlaceAndSelectsARowByItsNumber) {
    QTableView view;
    view.setVerticalHeader(new RowNumberHeaderView(&view));
    NumberedRows rows(5);
    view.setModel(&rows);
    EXPECT_EQ(view.verticalHeader()->model(), &rows);
    EXPECT_TRUE(view.verticalHeader()->sectionsClickable());
    EXPECT_TRUE(view.verticalHeader()->highlightSections());
    view.selectRow(2);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(2, {}));
}

// Spreading the columns fits the header's height to the captions once, not
// once for each column it resizes.
TEST(WrappingHeader, SpreadsTheColumnsWithOneFitOfTheCaptions) {
    QTableView view;
    auto* header = new WrappingHeaderView(&view);
    view.setHorizontalHeader(header);
    NumberedRows rows(3);
    view.setModel(&rows);
    view.resize(900, 300);
    header->fitHeightToCaptions();
    rows.captionsRead = 0;
    header->fitHeightToCaptions();
    const int oneFit = rows.captionsRead;
    ASSERT_GT(oneFit, 0);

    rows.captionsRead = 0;
    header->spreadSections(880);
    EXPECT_LT(rows.captionsRead, 3 * oneFit) << "one fit reads " << oneFit;
    // Each column's share, and a height that shows the wrapped captions.
    for (int column = 0; column < rows.columnCount(); ++column)
        EXPECT_GE(header->sectionSize(column), 880 / rows.columnCount());
    const QFontMetrics metrics(header->font());
    EXPECT_GT(header->height(), 2 * metrics.height());
}

// A table given a model while the fits are held, then spread, measures its
// captions one fit fewer than without the hold, and its height still shows
// them wrapped.
TEST(WrappingHeader, FitsOnceLessForAModelGivenWhileHeldAndThenSpread) {
    QTableView view;
    auto* header = new WrappingHeaderView(&view);
    view.setHorizontalHeader(header);
    view.resize(900, 300);
    NumberedRows measured(3);
    view.setModel(&measured);
    measured.captionsRead = 0;
    header->fitHeightToCaptions();
    const int oneFit = measured.captionsRead;
    ASSERT_GT(oneFit, 0);
    NumberedRows unheld(3), held(3);
    view.setModel(nullptr);
    view.setModel(&unheld);
    header->spreadSections(880);
    view.setModel(nullptr);
    {
        const auto hold = header->holdFits();
        view.setModel(&held);
    }
    header->spreadSections(880);
    EXPECT_LE(held.captionsRead, unheld.captionsRead - oneFit) << "one fit reads " << oneFit;
    const QFontMetrics metrics(header->font());
    EXPECT_GT(header->height(), 2 * metrics.height());
}

} // namespace
