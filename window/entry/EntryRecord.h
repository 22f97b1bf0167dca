#pragma once

#include "Categories.h"
#include "CommandGuard.h"
#include "IntegerText.h"
#include "Objects.h"
#include "TextBridge.h"

#include <QString>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>

// The add command without its window: the entry grid's row, one cell per
// column, becomes a record of the category the grid was set up for. A cell
// is std::nullopt when it was never given a value. Every cell is checked
// and converted before the record exists, so a failure adds nothing.

using EntryCell = std::optional<QString>;

namespace entry {

// A refused cell: the message for the operator, and the column's caption,
// so that the window can take the operator to the cell.
class CellRefused : public guard::TypingRefused {
public:
    CellRefused(const QString& message, const char* caption)
        : guard::TypingRefused(message, whereToFix(caption)), caption_(caption) {}
    QString column() const { return QString::fromUtf8(caption_); }

private:
    static QString whereToFix(const char* caption) {
        return QStringLiteral("Ячейка «%1» строки ввода отмечена: исправьте её и нажмите "
                              "«Добавить» (Ctrl+Enter) ещё раз.")
            .arg(QString::fromUtf8(caption));
    }
    const char* caption_; // UTF-8, of the static field tables
};

// Russian messages that start with the column, name the value where there
// is one, and say what would be accepted.
[[noreturn]] void failMissingColumn(const char* caption);
[[noreturn]] void failEmptyCell(const char* caption);
[[noreturn]] void failNotInteger(const char* caption, const QString& value);
[[noreturn]] void failForbiddenCharacter(const char* caption, const QString& value);
[[noreturn]] void failUnrepresentable(const char* caption, const QString& value,
                                      char32_t character);

int32_t readInteger(const char* caption, const QString& value);
std::string readText(const char* caption, const QString& value);

} // namespace entry

// Builds a record of `Leaf` from the cells, by position. Throws
// std::runtime_error naming the column when a cell is missing, was never
// filled, holds no integer where the layout wants one (the rule of
// IntegerText.h), or holds ";", CR or LF in a text, which would break the
// category file's line apart, or a character that the narrow code page of
// the process cannot hold (textbridge::firstUnrepresentable), which the
// record's narrow text would keep only as "?".
template <class Leaf> Leaf entryRecord(std::span<const EntryCell> cells) {
    Leaf record;
    const auto& fields = CategoryTraits<Leaf>::fields;
    for (std::size_t p = 0; p < fields.size(); ++p) {
        const auto& field = fields[p];
        if (p >= cells.size())
            entry::failMissingColumn(field.caption);
        if (!cells[p])
            entry::failEmptyCell(field.caption);
        if (field.kind() == FieldKind::Integer)
            record.*field.integer = entry::readInteger(field.caption, *cells[p]);
        else
            record.*field.text = entry::readText(field.caption, *cells[p]);
    }
    return record;
}

// Builds the record of category `category` and appends it to the store as
// pending, to be written by the next save. Throws as entryRecord, and
// std::out_of_range for an index outside 0 to 5.
void appendEntryRecord(Objects& store, int category, std::span<const EntryCell> cells);
