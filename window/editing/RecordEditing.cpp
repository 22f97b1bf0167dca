/*
 * Turns corrections of records into steps on one undo stack. QUndoStack::push runs a step's redo
 * at once, so editCell and removeRecords change the store by pushing, not before it. editCell
 * checks and converts first and pushes last, so a refused text leaves both the store and the stack
 * as they were. recordAdded comes after the record is in the store, and its step passes over that
 * first redo.
 */
#include "RecordEditing.h"

#include "CategoryLine.h"
#include "EntryRecord.h"
#include "RecordCommands.h"

#include <stdexcept>

RecordEditing::RecordEditing(Objects& store, QObject* parent) : QObject(parent), store_(store) {}

CategoryTableModel::CellEditor RecordEditing::cellEditor() {
    // The closure holds this object by pointer, so it must not be called after the object is gone.
    return [this](int category, std::size_t position, int column, const QString& text) {
        return editCell(category, position, column, text);
    };
}

std::optional<QString> RecordEditing::editCell(int category, std::size_t position, int column,
                                               const QString& text) {
    if (!enabled_)
        return QStringLiteral("Дождитесь конца загрузки или сохранения.");
    // A removed record can still have a position below the size, so both tests are needed; the
    // size goes first, so isRemoved is asked only about a position in range.
    if (position >= store_.size(category) || store_.isRemoved(category, position))
        return QStringLiteral("Этой записи больше нет.");
    return visitCategory(category,
                         [&]<class Leaf>(std::type_identity<Leaf>) -> std::optional<QString> {
                             const auto& fields = CategoryTraits<Leaf>::fields;
                             if (column < 0 || std::size_t(column) >= fields.size())
                                 return QStringLiteral("Такого столбца нет.");
                             const auto& field = fields[std::size_t(column)];
                             // The edit works on a copy, since the conversion below may throw and
                             // the store must change only through the step.
                             Leaf after = store_.queue<Leaf>()[position];
                             try {
                                 if (field.kind() == FieldKind::Integer)
                                     after.*field.integer = entry::readInteger(field.caption, text);
                                 else
                                     after.*field.text = entry::readText(field.caption, text);
                             } catch (const std::runtime_error& e) {
                                 return QString::fromUtf8(e.what());
                             }
                             // Compared as formatted lines, after conversion: «+12» typed over 12
                             // gives the same integer, so no step is pushed.
                             if (formatLine(after) == formatLine(store_.queue<Leaf>()[position]))
                                 return std::nullopt; // the same value again: nothing to undo
                             stack_.push(EditCellStep::make(store_, position, column, after));
                             return std::nullopt;
                         });
}

void RecordEditing::removeRecords(int category, std::vector<std::size_t> positions) {
    // An empty list would otherwise leave a step on the stack that undoes nothing.
    if (!enabled_ || positions.empty())
        return;
    stack_.push(new RemoveRecordsStep(store_, category, std::move(positions)));
}

void RecordEditing::recordAdded(int category, std::size_t position) {
    stack_.push(new AddRecordStep(store_, category, position));
}
