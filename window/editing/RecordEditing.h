#pragma once

#include "CategoryTableModel.h"
#include "Objects.h"
#include "RussianCounts.h"

#include <QObject>
#include <QString>
#include <QUndoStack>
#include <cstddef>
#include <optional>
#include <vector>

// The window's corrections of records: cell edits, deletes and the records
// the add command appended, each one step of one undo stack for the whole
// run, across categories. Steps change the store only through its
// correction operations (Objects.h), so every view follows them, and the
// next save writes what they leave: appended lines for added records,
// rewritten lines for changed, removed or restored ones.
//
// A step undone after a save that wrote it becomes a change of its own
// for the next save; undone before, it leaves the record as the file has
// it, and nothing to write.
class RecordEditing : public QObject {
    Q_OBJECT
public:
    explicit RecordEditing(Objects& store, QObject* parent = nullptr);

    QUndoStack& undoStack() { return stack_; }

    // The model's way to edit a cell: the same rules as the add command
    // (IntegerText.h for integers; no ";", CR or LF in a text, nothing the
    // narrow code page lacks), with the same messages naming the column
    // and the value.
    CategoryTableModel::CellEditor cellEditor();
    // Applies `text` to the cell, as one step; the refusal, if any.
    std::optional<QString> editCell(int category, std::size_t position, int column,
                                    const QString& text);
    // Removes the records (and their copies) as one step.
    void removeRecords(int category, std::vector<std::size_t> positions);
    // The add command appended the record at `position`: its undo removes it.
    void recordAdded(int category, std::size_t position);

    // While a load or save runs, nothing may change the store.
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }

private:
    Objects& store_;
    QUndoStack stack_;
    bool enabled_ = true;
};
