#pragma once

#include "Objects.h"

#include <QUndoCommand>
#include <cstddef>
#include <functional>
#include <vector>

// The undo steps of RecordEditing. Each remembers, for the records it
// touches, whether their lines were already to be rewritten before it, and
// the save generation it was done in: undone in the same generation, the
// records get that mark back; undone after a save, they keep the mark the
// store gives the undo (a change of its own).
class RecordStep : public QUndoCommand {
public:
    RecordStep(Objects& store, int category) : store_(store), category_(category) {}

protected:
    void remember(const std::vector<std::size_t>& positions);
    void restoreMarks();

    Objects& store_;
    int category_;

private:
    std::vector<std::size_t> marked_;
    std::vector<bool> wasChanged_;
    unsigned generation_ = 0;
};

// One cell of one record (and its copies) changed.
class EditCellStep : public RecordStep {
public:
    // `after` is the whole record with the new cell; it replaces `before`.
    template <class Leaf>
    static EditCellStep* make(Objects& store, std::size_t position, int column, const Leaf& after);
    void redo() override;
    void undo() override;

private:
    EditCellStep(Objects& store, int category, std::size_t position)
        : RecordStep(store, category), position_(position) {}
    std::size_t position_;
    std::function<std::vector<std::size_t>(Objects&)> applyAfter_, applyBefore_;
};

template <class Leaf>
EditCellStep* EditCellStep::make(Objects& store, std::size_t position, int column,
                                 const Leaf& after) {
    auto* step = new EditCellStep(store, CategoryTraits<Leaf>::index, position);
    const Leaf before = store.queue<Leaf>()[position];
    step->applyAfter_ = [position, after](Objects& s) { return s.replaceRecord(position, after); };
    step->applyBefore_ = [position, before](Objects& s) {
        return s.replaceRecord(position, before);
    };
    step->setText(
        QStringLiteral("изменение «%1» в «%2»")
            .arg(QString::fromUtf8(CategoryTraits<Leaf>::fields[std::size_t(column)].caption),
                 QString::fromUtf8(CategoryTraits<Leaf>::caption)));
    return step;
}

// Records removed, or (for an added record's step) brought back.
class RemoveRecordsStep : public RecordStep {
public:
    RemoveRecordsStep(Objects& store, int category, std::vector<std::size_t> positions);
    void redo() override;
    void undo() override;

private:
    std::vector<std::size_t> positions_;
};

// The add command appended a record; the step's first redo finds it there.
class AddRecordStep : public RecordStep {
public:
    AddRecordStep(Objects& store, int category, std::size_t position);
    void redo() override;
    void undo() override;

private:
    std::size_t position_;
    bool done_ = true;
    bool wasChanged_ = false; // before the last undo or redo
    unsigned generation_ = 0; // the save generation of the last undo or redo
};
