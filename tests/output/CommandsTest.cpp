/*
 * Checks what the user gets from the output commands: the totals line of a grid, the context menu
 * with its shortcuts, the summary window and the round value axis of its chart. The grid tests
 * build a bare tab widget with a table view, install the commands on it with a host that runs them
 * at once, then move the current cell, the selection or the model and read the label back. Work
 * put off to the event loop shows up after processEvents(), so the order of change, event run and
 * check matters. The axis and label functions are tested as plain calculations.
 */
#include "ChartAxis.h"
#include "DirectHost.h"
#include "OutputCommands.h"
#include "OutputFixture.h"
#include "SummaryWindow.h"
#include "WorkControl.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QLabel>
#include <QPaintEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <thread>

namespace {

// The no-break space that groups digits in the totals line. Expected texts write '_' in its place
// and swap it in, because the two kinds of space look alike in the source.
const QChar space(0xA0);

// A tab widget with the grid on its first page and an empty second page. The tab widget takes
// ownership of both pages and the view is a child of the first, so destroying `tabs` deletes them
// all and the raw pointers need no cleanup.
struct Page {
    Page() {
        page = new QWidget;
        view = new QTableView(page);
        // A fixed place and no layout, so two pages built this way can be compared pixel for
        // pixel.
        view->setGeometry(132, 6, 968, 316);
        tabs.addTab(page, QStringLiteral("Просмотр"));
        tabs.addTab(new QWidget, QStringLiteral("Добавление"));
        tabs.setGeometry(12, 12, 1114, 354);
    }
    // Finds the label by its object name; null as long as no such label is installed in the tab
    // widget.
    QLabel* totals() const { return tabs.findChild<QLabel*>(QStringLiteral("outputTotals")); }

    QTabWidget tabs;
    QWidget* page = nullptr;
    QTableView* view = nullptr;
};

TEST(TotalsLine, FollowsTheCurrentColumnTheSelectionTheFilterAndTheModel) {
    OutputFixture fixture;
    Page page;
    installOutputCommands(page.tabs, fixture.store, page.view, &page.tabs, directHost());
    page.tabs.show();
    auto model = std::make_unique<CategoryTableModel>(fixture.store, 0);
    page.view->setModel(model.get());
    // The model was set after the commands were installed, and the line takes up a new model when
    // events run.
    QCoreApplication::processEvents();
    QLabel* totals = page.totals();
    ASSERT_NE(totals, nullptr);
    // No cell is current yet, so the line has no column to add up and gives the count alone.
    EXPECT_EQ(totals->text(), QStringLiteral("Записей: 3"));

    // «Цена» holds 1000, -250 and 3000.
    page.view->setCurrentIndex(model->index(0, 0));
    // 1000 - 250 + 3000 = 3750, and 3750 / 3 = 1250. The view's setCurrentIndex() normally selects
    // the cell it moves to as well, yet the line still speaks of all three records.
    EXPECT_EQ(totals->text(),
              QStringLiteral("Записей: 3 · «Цена» — Сумма: 3_750 · Среднее: 1_250 · Мин: -250 · "
                             "Макс: 3_000")
                  .replace(u'_', space));
    // Selecting through the selection model leaves the current cell in «Цена», so the column stays
    // and the rows narrow to two: 1000 - 250 = 750, on average 375.
    page.view->selectionModel()->select(QItemSelection(model->index(0, 0), model->index(1, 0)),
                                        QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(totals->text(),
              QStringLiteral("Выделено: 2 из 3 · «Цена» — Сумма: 750 · Среднее: 375 · Мин: -250 · "
                             "Макс: 1_000")
                  .replace(u'_', space));
    // A text column has no sum.
    page.view->selectionModel()->clearSelection();
    page.view->setCurrentIndex(model->index(0, 3));
    EXPECT_EQ(totals->text(), QStringLiteral("Записей: 3"));

    page.view->setCurrentIndex(model->index(0, 1)); // «Количество на складе»: 1007, 2007, 3007
    model->setFilter(QStringLiteral("Мечта"));
    // The current cell is set again after the filter, so the check does not depend on whether
    // filtering keeps it. One record is left, hence the same 2007 four times.
    page.view->setCurrentIndex(model->index(0, 1));
    EXPECT_EQ(totals->text(), QStringLiteral("Записей: 1 · «Количество на складе» — Сумма: 2_007 · "
                                             "Среднее: 2_007 · Мин: 2_007 · Макс: 2_007")
                                  .replace(u'_', space));

    // Another category: the grid's new model is followed once events run.
    auto other = std::make_unique<CategoryTableModel>(fixture.store, 4);
    page.view->setModel(other.get());
    // The old model dies before events run, so the late update of the line must not reach back to
    // it.
    model.reset();
    QCoreApplication::processEvents();
    page.view->setCurrentIndex(other->index(0, 0));
    EXPECT_TRUE(totals->text().startsWith(
        QStringLiteral("Записей: 3 · «Цена» — Сумма: 3_750").replace(u'_', space)))
        << totals->text().toStdString();

    // Only with the grid's page on top.
    page.tabs.setCurrentIndex(1);
    EXPECT_FALSE(totals->isVisible());
    page.tabs.setCurrentIndex(0);
    EXPECT_TRUE(totals->isVisible());
}

// Compares a page with the commands against a twin without them: installing must not move the
// page, the grid or the tabs. The view has no model here, so installing must cope with that too.
TEST(TotalsLine, LeavesThePagesAndTheirControlsWhereTheyWere) {
    Page plain;
    Page installed;
    const Objects empty;
    installOutputCommands(installed.tabs, empty, installed.view, &installed.tabs, directHost());
    plain.tabs.show();
    installed.tabs.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(installed.page->geometry(), plain.page->geometry());
    EXPECT_EQ(installed.view->geometry(), plain.view->geometry());
    EXPECT_EQ(installed.tabs.tabBar()->tabRect(0), plain.tabs.tabBar()->tabRect(0));
    EXPECT_EQ(installed.tabs.tabBar()->tabRect(1), plain.tabs.tabBar()->tabRect(1));
}

// What a widget is asked to paint.
struct PaintedRegion : QObject {
    // An event filter is dropped by itself when the object that filters is destroyed, so nothing
    // has to be removed by hand.
    explicit PaintedRegion(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // False lets the event go on to the widget, which still paints as usual.
        return false;
    }
    QRegion painted;
};

// The whole text shows: the label is as wide as the text needs, and lies
// inside the tab widget.
void expectShownWhole(const QLabel* totals, const QTabWidget& tabs) {
    const QMargins margins = totals->contentsMargins();
    EXPECT_GE(totals->width(), totals->fontMetrics().horizontalAdvance(totals->text()) +
                                   margins.left() + margins.right())
        << totals->text().toStdString();
    // A widget's geometry is in its parent's coordinates, so this check takes the tab widget to be
    // the label's parent.
    EXPECT_TRUE(tabs.rect().contains(totals->geometry())) << totals->text().toStdString();
}

TEST(TotalsLine, ANewLineRepaintsTheLineAloneAndShowsWhole) {
    OutputFixture fixture;
    Page page;
    installOutputCommands(page.tabs, fixture.store, page.view, &page.tabs, directHost());
    page.tabs.show();
    // The first full paint has to be over before regions are recorded, and paint events reach a
    // window once it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.tabs));
    auto model = std::make_unique<CategoryTableModel>(fixture.store, 0);
    page.view->setModel(model.get());
    QCoreApplication::processEvents();
    QLabel* totals = page.totals();
    ASSERT_NE(totals, nullptr);

    // The line grows to the totals of «Количество на складе», the longest
    // caption, and shows them whole.
    page.view->setCurrentIndex(model->index(0, 1));
    QCoreApplication::processEvents();
    expectShownWhole(totals, page.tabs);

    // Moving on changes the line, but the tab widget is not laid out or
    // painted again for it: what is painted is the line's place.
    PaintedRegion tabs(&page.tabs), tabBar(page.tabs.tabBar()), line(totals);
    // Column 3 is text and shows the count alone, 0 and 1 show totals, so the text differs at
    // every step. The round ends on column 1, the longest line, and the label's geometry compared
    // below is the one it has there.
    for (const int column : {3, 0, 1}) {
        const QString before = totals->text();
        page.view->setCurrentIndex(model->index(0, column));
        QCoreApplication::processEvents();
        EXPECT_NE(totals->text(), before);
        expectShownWhole(totals, page.tabs);
    }
    EXPECT_FALSE(line.painted.isEmpty());
    EXPECT_TRUE(QRegion(totals->geometry()).contains(tabs.painted.boundingRect()))
        << "painted " << tabs.painted.boundingRect().width() << " × "
        << tabs.painted.boundingRect().height();
    EXPECT_TRUE(tabBar.painted.isEmpty());

    // A larger font measures the text anew.
    QFont larger = page.tabs.font();
    // Relies on a font sized in points: for one sized in pixels pointSizeF() is -1.
    larger.setPointSizeF(larger.pointSizeF() * 1.5);
    page.tabs.setFont(larger);
    QCoreApplication::processEvents();
    expectShownWhole(totals, page.tabs);
}

TEST(Commands, TheContextMenuOffersEachCommandWithItsKeys) {
    Page page;
    const Objects empty;
    installOutputCommands(page.tabs, empty, page.view, &page.tabs, directHost());
    const struct {
        QString text;
        QKeySequence keys;
    } expected[] = {
        {QStringLiteral("Копировать"), QKeySequence(Qt::CTRL | Qt::Key_C)},
        {QStringLiteral("Выделить всё"), QKeySequence(Qt::CTRL | Qt::Key_A)},
        {QStringLiteral("Экспорт…"), QKeySequence(Qt::CTRL | Qt::Key_E)},
        {QStringLiteral("Печать…"), QKeySequence(Qt::CTRL | Qt::Key_P)},
        {QStringLiteral("Сводка…"), QKeySequence(Qt::CTRL | Qt::Key_G)},
    };
    QList<QAction*> commands;
    // The commands are the view's own actions, in menu order. Separators are skipped, so
    // regrouping the menu does not break the test, while reordering the commands does.
    for (QAction* action : page.view->actions()) {
        if (!action->isSeparator())
            commands << action;
    }
    // Stops the test on a different count, since the loop below indexes both lists together.
    ASSERT_EQ(commands.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i]->text(), expected[i].text);
        EXPECT_EQ(commands[i]->shortcut(), expected[i].keys);
    }
}

TEST(SummaryWindow, ShowsTheGroupsSortedAndChartsTheLargestAndSavesTheChart) {
    // Fifteen brands and more: the chart keeps the largest, the rest in «Прочие».
    Objects store;
    std::int64_t total = 0;
    // Brand b gets b + 1 records of 100 * (b + 1) each, so its sum is 100 * (b + 1)² and no two
    // brands tie. With 20 brands the total is 287000: the 15 largest make 281500 and the other
    // five, 100 + 400 + 900 + 1600 + 2500 = 5500, go into the last bar.
    for (int brand = 0; brand < SummaryWindow::chartBars + 5; ++brand) {
        for (int i = 0; i <= brand; ++i) {
            store.uti.push(Util(100 * (brand + 1), 1, "белый", "Плита",
                                "Марка " + std::to_string(brand), 1, "скол", 10, 5));
            total += std::int64_t(100) * (brand + 1);
        }
    }
    const CategoryTableModel model(store, 4);
    ::SummaryWindow window(store, model);
    window.setGrouping(4, 0); // «Марка», summing «Цена»
    ASSERT_EQ(window.groups().size(), std::size_t(SummaryWindow::chartBars + 5));
    QTableWidget* table = window.table();
    ASSERT_EQ(table->rowCount(), SummaryWindow::chartBars + 5);
    // Sorted by the sum, largest first: brand 19 has 20 records of 2000.
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Марка 19"));
    EXPECT_EQ(table->item(0, 1)->data(Qt::DisplayRole).toLongLong(), 20);
    EXPECT_EQ(table->item(0, 2)->data(Qt::DisplayRole).toLongLong(), 40000);
    table->sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Марка 0"));

    // The table now stands smallest first, while the checks below still expect the largest bar
    // first: sorting the table must not reorder the chart.
    const auto series = window.chart()->series();
    ASSERT_EQ(series.size(), 1);
    const QBarSet* bars = static_cast<QBarSeries*>(series[0])->barSets().value(0);
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->count(), SummaryWindow::chartBars + 1);
    double charted = 0;
    for (int i = 0; i < bars->count(); ++i)
        charted += bars->at(i);
    // Exact comparison of doubles is sound here, as whole numbers of this size are represented
    // exactly.
    EXPECT_EQ(charted, double(total)); // nothing lost in «Прочие»
    EXPECT_EQ(bars->at(0), 40000.0);

    // Round steps up to the largest bar, whole labels with thin spaces.
    auto* axis = window.findChild<QCategoryAxis*>("summaryValueAxis");
    // A chart is a graphics item and its axes need not be among the window's child objects, so the
    // search falls back to the chart's own vertical axes.
    if (!axis) {
        for (QAbstractAxis* any : window.chart()->axes(Qt::Vertical))
            axis = qobject_cast<QCategoryAxis*>(any);
    }
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->categoriesLabels(),
              (QStringList{"0", "10\u2009000", "20\u2009000", "30\u2009000", "40\u2009000"}));
    EXPECT_EQ(axis->max(), 40000.0);
    const auto* keys =
        qobject_cast<QBarCategoryAxis*>(window.chart()->axes(Qt::Horizontal).value(0));
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->at(0), "Марка 19");

    window.show();
    QTemporaryDir folder;
    const QString png = folder.filePath(QStringLiteral("chart.png"));
    const QString svg = folder.filePath(QStringLiteral("chart.svg"));
    // Both calls differ in the path alone, so the extension has to choose the format.
    ASSERT_TRUE(window.saveChart(png));
    ASSERT_TRUE(window.saveChart(svg));
    EXPECT_TRUE(fileBytes(png).startsWith("\x89PNG"));
    EXPECT_TRUE(fileBytes(svg).contains("<svg"));
}

// A largest bar with the step and the top its axis must get. Step and top are 64-bit because a top
// can pass the 32-bit range: the last case ends at 2500000000.
struct AxisCase {
    double largest;
    std::int64_t step;
    std::int64_t top;
};

// GoogleTest finds this by argument-dependent lookup and prints the figure in a failure instead of
// the raw bytes.
void PrintTo(const AxisCase& c, std::ostream* os) { *os << "largest " << c.largest; }

class ChartAxisSteps : public ::testing::TestWithParam<AxisCase> {};

TEST_P(ChartAxisSteps, AreOneTwoOrFiveTimesAPowerOfTenUpToTheLargestBar) {
    const AxisCase& c = GetParam();
    const RoundAxis axis = roundAxis(c.largest);
    EXPECT_EQ(axis.step, c.step);
    EXPECT_EQ(axis.top, c.top);
    EXPECT_GE(double(axis.top), c.largest);
    const std::vector<std::int64_t> ticks = axis.ticks();
    EXPECT_EQ(ticks.front(), 0);
    EXPECT_EQ(ticks.back(), axis.top);
    EXPECT_GE(ticks.size(), 2u);
    // Eleven ticks are ten steps, the densest axis allowed; the lower bound of two keeps an axis
    // from shrinking to a point.
    EXPECT_LE(ticks.size(), 11u);
}

// In these cases the step is the smallest that reaches the bar in at most five steps. For 1234,
// steps of 200 would take seven, so it is 500 and the top is 1500; for 7 it is 2 and 8. A largest
// bar of 0 still gets a step of 1.
INSTANTIATE_TEST_SUITE_P(Figures, ChartAxisSteps,
                         ::testing::Values(AxisCase{0, 1, 1}, AxisCase{1, 1, 1}, AxisCase{3, 1, 3},
                                           AxisCase{7, 2, 8}, AxisCase{100, 20, 100},
                                           AxisCase{1234, 500, 1500}, AxisCase{40000, 10000, 40000},
                                           AxisCase{45990, 10000, 50000},
                                           AxisCase{2147483647.0, 500000000, 2500000000}),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores, so the figure
                             // goes through an integer to lose its decimal point.
                             return "largest_" + std::to_string(std::int64_t(info.param.largest));
                         });

TEST(ChartAxis, LabelsGroupThousandsWithAThinSpaceAndWrapAtWords) {
    EXPECT_EQ(thinGrouped(0), "0");
    EXPECT_EQ(thinGrouped(999), "999");
    EXPECT_EQ(thinGrouped(1000), "1\u2009000");
    // The minus here is the sign U+2212, not the hyphen that the totals line uses.
    EXPECT_EQ(thinGrouped(-2500000), "−2\u2009500\u2009000");
    // «машина Indesit» is exactly 14 characters and stays on one line, while «Стиральная машина»
    // would be 17. In the next case a single word longer than the limit is left whole.
    EXPECT_EQ(wrappedLabel("Стиральная машина Indesit", 14), "Стиральная\nмашина Indesit");
    EXPECT_EQ(wrappedLabel("Холодильник", 5), "Холодильник");
    EXPECT_EQ(wrappedLabel("(пусто)", 14), "(пусто)");
}

} // namespace
