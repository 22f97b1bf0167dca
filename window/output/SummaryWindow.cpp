/*
 * Shows the rows of a table model grouped by one column, with counts and an optional sum, as a
 * sortable table beside a bar chart. The constructor wraps the model in an OutputTable, builds the
 * choices, the views and the layout, and groups last, when the widgets to fill exist. A changed
 * choice or a call to setGrouping stores the column numbers and runs regroup, which refreshes
 * groups_ through summarize and rebuilds table and chart from it. Saving takes the chart as it is
 * currently displayed and picks the format by the file's suffix.
 */
#include "SummaryWindow.h"

#include "CategoryInfo.h"
#include "CategoryTableModel.h"
#include "ChartAxis.h"
#include "OutputFolder.h"
#include "OutputTable.h"
#include "Totals.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace {

// A table item that sorts its integer as a number, not as a text.
QTableWidgetItem* numberItem(std::int64_t value) {
    auto* item = new QTableWidgetItem;
    // Items compare by the type of the stored value, so a number puts 9 before 10, where texts
    // would put "10" first. The cast names a type QVariant accepts directly, which std::int64_t
    // need not be on every platform.
    item->setData(Qt::DisplayRole, qlonglong(value));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

SummaryWindow::SummaryWindow(const Objects& store, const CategoryTableModel& model, QWidget* parent)
    : QDialog(parent), source_(std::make_unique<OutputTable>(store, model)) {
    setObjectName(QStringLiteral("summaryWindow"));
    setWindowTitle(QStringLiteral("Сводка — %1").arg(categoryCaption(model.category())));
    // The window reads the model; once the grid shows another one, this
    // one goes, and so does the window.
    connect(&model, &QObject::destroyed, this, &QDialog::reject);
    makeChoices(columnKinds(model.category()));
    makeViews();
    layOut();
    regroup();
}

void SummaryWindow::makeChoices(const std::vector<FieldKind>& kinds) {
    keyChoice_ = new QComboBox(this);
    keyChoice_->setObjectName(QStringLiteral("summaryKey"));
    sumChoice_ = new QComboBox(this);
    sumChoice_->setObjectName(QStringLiteral("summarySum"));
    // Each entry carries its column number as data, since positions in this list are not column
    // numbers: with integer columns 0 and 5, the entry at index 2 stands for column 5. The -1 is
    // what summarize takes as counts only.
    sumChoice_->addItem(QStringLiteral("— только число записей —"), -1);
    for (int column = 0; column < source_->columnCount(); ++column) {
        keyChoice_->addItem(source_->caption(column), column);
        if (kinds[std::size_t(column)] == FieldKind::Integer)
            sumChoice_->addItem(source_->caption(column), column);
    }
    // Brands are what a summary most often asks for: by brand, the cost.
    keyColumn_ = std::min(4, source_->columnCount() - 1);
    // Starts with column 0 summed if it holds integers; otherwise -1, which selects the
    // counts-only entry.
    sumColumn_ = kinds.empty() || kinds[0] != FieldKind::Integer ? -1 : 0;
    // Done before the signals are connected: a change reported now would run regroup while table_
    // and chartView_ are still null.
    keyChoice_->setCurrentIndex(keyChoice_->findData(keyColumn_));
    sumChoice_->setCurrentIndex(sumChoice_->findData(sumColumn_));
    connect(keyChoice_, &QComboBox::currentIndexChanged, this, [this] {
        keyColumn_ = keyChoice_->currentData().toInt();
        regroup();
    });
    connect(sumChoice_, &QComboBox::currentIndexChanged, this, [this] {
        sumColumn_ = sumChoice_->currentData().toInt();
        regroup();
    });
}

// Sets up what stays the same between groupings. Columns, captions and sorting are left to
// fillTable, as the table has two or three columns depending on the sum.
void SummaryWindow::makeViews() {
    table_ = new QTableWidget(this);
    table_->setObjectName(QStringLiteral("summaryTable"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);

    chartView_ = new QChartView(this);
    chartView_->setObjectName(QStringLiteral("summaryChart"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setMinimumSize(480, 320);
}

void SummaryWindow::layOut() {
    saveButton_ = new QPushButton(QStringLiteral("Сохранить диаграмму…"), this);
    saveButton_->setObjectName(QStringLiteral("summarySaveChart"));
    auto* closeButton = new QPushButton(QStringLiteral("Закрыть"), this);
    connect(saveButton_, &QPushButton::clicked, this, &SummaryWindow::chooseChartFile);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* choices = new QFormLayout;
    choices->addRow(QStringLiteral("&Группировать по:"), keyChoice_);
    choices->addRow(QStringLiteral("&Сумма по:"), sumChoice_);
    auto* views = new QHBoxLayout;
    views->addWidget(table_, 2);
    views->addWidget(chartView_, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton_);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choices);
    // Only the views take extra height; the choices and the buttons keep theirs.
    layout->addLayout(views, 1);
    layout->addLayout(buttons);
    resize(1000, 520);
}

// Defined here, where OutputTable is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete it.
SummaryWindow::~SummaryWindow() = default;

void SummaryWindow::setGrouping(int keyColumn, int sumColumn) {
    // Setting the choices regroups through their signals, once per change.
    keyColumn_ = keyColumn;
    sumColumn_ = sumColumn;
    // The blockers silence both boxes until the method returns, so neither lambda runs and the
    // rows are grouped once, by the call at the end. Both columns have to be among those
    // makeChoices listed, as findData looks them up there.
    const QSignalBlocker keyBlock(keyChoice_);
    const QSignalBlocker sumBlock(sumChoice_);
    keyChoice_->setCurrentIndex(keyChoice_->findData(keyColumn));
    sumChoice_->setCurrentIndex(sumChoice_->findData(sumColumn));
    regroup();
}

// The pointer is good only until the next regroup, which replaces and deletes the chart.
QChart* SummaryWindow::chart() const { return chartView_->chart(); }

// groups_ stays in the order of the groups' first rows: the table sorts its own items and the
// chart sorts a copy. No WorkControl is passed, so the call blocks until the grouping is done,
// under the wait cursor.
void SummaryWindow::regroup() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    groups_ = summarize(*source_, keyColumn_, sumColumn_);
    QGuiApplication::restoreOverrideCursor();
    fillTable();
    fillChart();
}

void SummaryWindow::fillTable() {
    // With sorting on, setting an item in the sorted column can move its row at once, and the
    // row's next cells would land in another group's row.
    table_->setSortingEnabled(false);
    table_->clear();
    const bool sums = sumColumn_ >= 0;
    table_->setColumnCount(sums ? 3 : 2);
    QStringList captions{source_->caption(keyColumn_), QStringLiteral("Записей")};
    if (sums)
        captions.append(QStringLiteral("Сумма: %1").arg(source_->caption(sumColumn_)));
    // Has to follow setColumnCount, as labels are set only for columns that exist.
    table_->setHorizontalHeaderLabels(captions);
    table_->setRowCount(int(groups_.size()));
    for (int row = 0; row < int(groups_.size()); ++row) {
        const SummaryGroup& group = groups_[std::size_t(row)];
        table_->setItem(row, 0, new QTableWidgetItem(group.key));
        table_->setItem(row, 1, numberItem(group.count));
        if (sums)
            table_->setItem(row, 2, numberItem(group.sum));
    }
    table_->setSortingEnabled(true);
    // Largest first, by the sum if there is one and by the count otherwise. An order the user
    // chose by clicking a header is replaced at each regrouping.
    table_->sortByColumn(sums ? 2 : 1, Qt::DescendingOrder);
    table_->resizeColumnsToContents();
}

namespace {

// Characters per line of a category label under its bar.
constexpr int labelLine = 14;

// The bars of the chart: the largest groups, and the rest summed into one.
struct ChartBars {
    // Runs parallel to `keys`: a bar's label has the same index as its value.
    std::vector<double> values;
    QStringList keys; // each wrapped at its words, rather than cut with «…»
};

// Takes the groups by value because it sorts and shortens them. With `bars` at 3 and values 50,
// 40, 30, 20 and 10, the result is 50, 40, 30 and a last bar of 20 + 10 = 30; that extra bar comes
// on top of `bars` and stays last even when it is the tallest.
ChartBars chartBarsOf(std::vector<SummaryGroup> groups, bool sums, int bars) {
    auto value = [sums](const SummaryGroup& group) { return sums ? group.sum : group.count; };
    // Stable, so groups of equal value keep the order of their first rows and the choice of bars
    // is the same each time.
    std::stable_sort(
        groups.begin(), groups.end(),
        [&](const SummaryGroup& a, const SummaryGroup& b) { return value(a) > value(b); });
    std::int64_t rest = 0;
    if (groups.size() > std::size_t(bars)) {
        for (auto it = groups.begin() + bars; it != groups.end(); ++it)
            rest += value(*it);
        groups.resize(std::size_t(bars));
    }
    ChartBars chart;
    for (const SummaryGroup& group : groups) {
        chart.values.push_back(double(value(group)));
        chart.keys << (group.key.isEmpty() ? QStringLiteral("(пусто)") : group.key);
    }
    // Zero when no group was left out, and also when those left out add up to nothing; either way
    // there is no extra bar.
    if (rest != 0) {
        chart.values.push_back(double(rest));
        chart.keys << QStringLiteral("Прочие");
    }
    for (QString& key : chart.keys)
        key = wrappedLabel(key, labelLine);
    return chart;
}

// Round steps up to the largest bar, each tick a whole number with its
// thousands apart.
QCategoryAxis* valueAxis(const std::vector<double>& values) {
    // Starting from 0 gives roundAxis a defined value when there are no bars.
    double largestBar = 0;
    for (const double value : values)
        largestBar = std::max(largestBar, value);
    const RoundAxis round = roundAxis(largestBar);
    auto* axis = new QCategoryAxis;
    axis->setObjectName(QStringLiteral("summaryValueAxis"));
    // Puts each label at its tick; by default it would stand midway between two.
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setRange(0, double(round.top));
    axis->setStartValue(0);
    // The ticks have to rise and their labels differ, since QCategoryAxis ignores a category that
    // does not end above the previous one or whose label is already there.
    for (const std::int64_t tick : round.ticks())
        axis->append(thinGrouped(tick), double(tick));
    return axis;
}

} // namespace

void SummaryWindow::fillChart() {
    const bool sums = sumColumn_ >= 0;
    const ChartBars bars = chartBarsOf(groups_, sums, chartBars);
    const QString measure = sums ? QStringLiteral("Сумма: %1").arg(source_->caption(sumColumn_))
                                 : QStringLiteral("Записей");
    // Ownership passes upwards as the parts are joined: the set to the series, the series and both
    // axes to the chart. Nothing here is deleted by hand but the previous chart.
    auto* set = new QBarSet(measure);
    for (const double value : bars.values)
        *set << value;
    auto* series = new QBarSeries;
    series->append(set);

    auto* chart = new QChart;
    chart->addSeries(series);
    // Both texts go into a single arg call, so a "%2" inside a column's caption is not taken for a
    // placeholder.
    chart->setTitle(QStringLiteral("%1 по полю «%2»").arg(measure, source_->caption(keyColumn_)));
    auto* axisX = new QBarCategoryAxis;
    axisX->append(bars.keys);
    chart->addAxis(axisX, Qt::AlignBottom);
    // An axis can be attached only once both it and the series belong to the chart, hence
    // addSeries and addAxis first.
    series->attachAxis(axisX);
    QCategoryAxis* axisY = valueAxis(bars.values);
    chart->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
    chart->legend()->hide();

    // Fetched before setChart, after which the view returns the new chart, and deleted only when
    // the view no longer shows it.
    QChart* old = chartView_->chart();
    chartView_->setChart(chart);
    // The view made a chart of its own before the first was set; each
    // chart set is the window's to delete.
    delete old;
}

bool SummaryWindow::saveChart(const QString& path) const {
    if (QFileInfo(path).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
        QSvgGenerator generator;
        generator.setFileName(path);
        generator.setSize(chartView_->size());
        // The view box equals the size, so one SVG unit is one pixel of the view.
        generator.setViewBox(QRect(QPoint(0, 0), chartView_->size()));
        generator.setTitle(chart()->title());
        QPainter painter;
        if (!painter.begin(&generator))
            return false;
        chartView_->render(&painter);
        // end() comes first because it finishes the file; only then does its size tell whether
        // anything was written.
        return painter.end() && QFileInfo(path).size() > 0;
    }
    // A snapshot of the widget in pixels. The format is fixed, so a name such as "chart.jpg" still
    // gets PNG data.
    return chartView_->grab().save(path, "PNG");
}

void SummaryWindow::chooseChartFile() {
    QSettings settings;
    const QString folder = settings.value(outputFolderKey).toString();
    QString filter;
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить диаграмму"), folder,
        QStringLiteral("Рисунок PNG (*.png);;Рисунок SVG (*.svg)"), &filter);
    if (path.isEmpty())
        return;
    QString chosen = path;
    // saveChart goes by the suffix, so a name without one gets it from the chosen filter: "report"
    // with the SVG filter becomes "report.svg". The lower-case "svg" matches the pattern in the
    // filter's text.
    if (QFileInfo(chosen).suffix().isEmpty())
        chosen += filter.contains(QStringLiteral("svg")) ? QStringLiteral(".svg")
                                                         : QStringLiteral(".png");
    // Stored before saving, so the folder is remembered even if the file cannot be written.
    settings.setValue(outputFolderKey, QFileInfo(chosen).absolutePath());
    if (!saveChart(chosen))
        QMessageBox::warning(this, QStringLiteral("Сводка"),
                             QStringLiteral("Не удалось сохранить диаграмму в «%1».").arg(chosen));
}
