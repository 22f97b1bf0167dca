#pragma once

#include <QObject>

#include <cstddef>

namespace DevicleForm {

class MyForm;

// The View tab's grid: which category it shows (a new model per category
// button), the filter of textBox1, the sort of a caption's click and its
// arrow, the count under the filter, and a record shown where it lies.
class ViewTab : public QObject {
    Q_OBJECT
public:
    explicit ViewTab(MyForm& form);

    // The command of a View-tab category button.
    void showCategory(int category);
    void applyFilter();
    // A record the search found: its category, its row selected and in
    // sight; a filter that hides it is cleared first.
    void showFoundRecord(int category, std::size_t position);

private:
    void followModel();
    void recordsChanged();
    void showSortIndicator();
    void showRecordCount();

    MyForm& form;
};

} // namespace DevicleForm
