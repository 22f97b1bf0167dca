#pragma once

#include "Categories.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

// Records as rows of COPY's text format: fields in field order, separated
// by tabs, each row ended by a line feed, with backslashes, tabs, CR and LF
// in a text escaped. Texts travel as UTF-8, converted from and to the
// records' narrow text as the category files' lines are.
namespace copytext {

// The UTF-8 of a record's narrow text, up to its first NUL, as a file line
// would carry it.
void appendUtf8(std::string& out, const std::string& narrow);
// The record's narrow text for the UTF-8 of a database text.
std::string narrowFromUtf8(std::string_view utf8);

// Appends `bytes` escaped for COPY's text format.
void appendEscaped(std::string& out, std::string_view bytes);
// The bytes of one field of a COPY row as the server sent them.
std::string unescaped(std::string_view field);

inline void appendInteger(std::string& out, long long value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, std::size_t(written.ptr - digits));
}

// Appends the record's fields as one COPY row.
template <class Leaf> void appendRow(std::string& out, const Leaf& record) {
    std::string utf8;
    bool first = true;
    for (const auto& field : CategoryTraits<Leaf>::fields) {
        if (!first)
            out += '\t';
        first = false;
        if (field.kind() == FieldKind::Integer) {
            appendInteger(out, record.*field.integer);
        } else {
            utf8.clear();
            appendUtf8(utf8, record.*field.text);
            appendEscaped(out, utf8);
        }
    }
    out += '\n';
}

// Cuts the next tab-separated field off the front of `row`.
inline std::string_view nextField(std::string_view& row) {
    const std::size_t tab = row.find('\t');
    const std::string_view field = row.substr(0, tab);
    row = tab == std::string_view::npos ? std::string_view() : row.substr(tab + 1);
    return field;
}

inline long long integerOf(std::string_view field) {
    long long value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
}

// Sets the record's fields from the row's fields, from the front of `row`
// on, which loses them.
template <class Leaf> void readFields(std::string_view& row, Leaf& record) {
    for (const auto& field : CategoryTraits<Leaf>::fields) {
        const std::string_view piece = nextField(row);
        if (field.kind() == FieldKind::Integer)
            record.*field.integer = std::int32_t(integerOf(piece));
        else
            record.*field.text = narrowFromUtf8(
                piece.find('\\') == std::string_view::npos ? std::string(piece) : unescaped(piece));
    }
}

} // namespace copytext
