#pragma once

#include "Categories.h"
#include "Summary.h"

#include <QDialog>
#include <memory>
#include <vector>

class CategoryTableModel;
class Objects;
class OutputTable;
class QComboBox;
class QTableWidget;
class QPushButton;
class QChart;
class QChartView;

// «Сводка»: the shown records grouped by a chosen column, per group the count
// and the sum of a chosen integer column, as a table that sorts by any of
// its columns and as a bar chart of the largest groups, which can be saved
// as PNG or SVG. It reads the model as it was when the window opened and
// closes when the model goes (another category shown).
class SummaryWindow : public QDialog {
    Q_OBJECT
public:
    SummaryWindow(const Objects& store, const CategoryTableModel& model, QWidget* parent = nullptr);
    ~SummaryWindow() override;

    // Groups by the model's column `keyColumn`, summing `sumColumn` (an
    // integer column, or -1 for counts only), as the two choices would.
    void setGrouping(int keyColumn, int sumColumn);
    const std::vector<SummaryGroup>& groups() const { return groups_; }
    QTableWidget* table() const { return table_; }
    QChart* chart() const;

    // Saves the chart as the file's suffix says: .svg as SVG, anything
    // else as PNG. Returns whether the file was written.
    bool saveChart(const QString& path) const;

    // The most bars the chart shows; the smaller groups are summed into
    // one bar «Прочие».
    static constexpr int chartBars = 15;

private:
    // The constructor's steps: the two choices, the table and the chart,
    // and the layout with the buttons.
    void makeChoices(const std::vector<FieldKind>& kinds);
    void makeViews();
    void layOut();
    void regroup();
    void fillTable();
    void fillChart();
    void chooseChartFile();

    std::unique_ptr<OutputTable> source_;
    QComboBox* keyChoice_ = nullptr;
    QComboBox* sumChoice_ = nullptr;
    QTableWidget* table_ = nullptr;
    QChartView* chartView_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    std::vector<SummaryGroup> groups_;
    int keyColumn_ = 0;
    int sumColumn_ = -1;
};
