#pragma once

#include "Categories.h"
#include "EntryRecord.h"

#include <QString>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace DevicleForm {

class MyForm;

// The Add tab: the entry grid's category, the add command, and the row the
// operator typed and has not added yet, which the window asks about before
// it would be lost.
class AddTab {
public:
    explicit AddTab(MyForm& form);

    // The command of an Add-tab category button: asks before it clears a
    // typed row.
    void chooseCategory(int category);
    // The command of «Добавить»: the typed row becomes a pending record.
    void addRecord();
    // After the add command: the cell it refused, if any, selected and
    // focused once the operator has read why.
    void focusRefusedCell();
    void forgetRefusal() { refusedColumn = -1; }

    // The category whose columns the entry grid shows; -1 before the first
    // Add-tab category button.
    int category() const { return entryCategory; }
    // A row with any text in it, unless it is the row just added: the add
    // command leaves the row as it was, for the next record to differ in a cell.
    bool rowTyped();
    // What a save with nothing to write says when a row is typed.
    static QString rowReminder();
    // The records of the folder left: nothing was added here yet.
    void forgetAdded();

private:
    void setUpGrid(int category);
    void commitOpenEdit();
    std::vector<EntryCell> cells() const;
    bool confirmRepeatedAdd(const std::vector<EntryCell>& cells);
    void showAdded();

    MyForm& form;
    // The add command builds a record of this category, not of currentobj,
    // so that a View-tab button pressed in between cannot make it read
    // cells under another category's captions.
    int entryCategory = -1;
    // The record each category's add command appended last, for the
    // question before the same row goes in twice.
    std::array<std::optional<std::size_t>, CategoryCount> lastAdded;
    // The cells of the row as it was last added, which is no loss.
    std::vector<EntryCell> lastAddedRow;
    // The column of the cell the last add refused; -1 when none.
    int refusedColumn = -1;
    QString refusedWhy;
};

} // namespace DevicleForm
