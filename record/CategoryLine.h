#pragma once

#include <cstdint>

#include "Categories.h"
#include "IntegerText.h"
#include "TextBridge.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <charconv>
#include <string_view>

// A record's category file line and its table row, both derived from the
// category's field table.

// What reading one line found besides the values it set.
struct LineReadResult {
    bool shortLine = false;   // fewer pieces than the category has fields
    int unparsedIntegers = 0; // integer pieces that did not parse and gave 0
    int piecesRead = 0;       // fields the line had a piece for
    // The fields, by position (bit i for field i), that kept their default
    // (no piece) or read as 0 (no integer): those a view marks as doubtful.
    std::uint32_t doubtfulFields = 0;

    bool clean() const { return !shortLine && unparsedIntegers == 0; }
};

namespace categoryline {

// The position of the next ";" in `line` from `start`, or the line's end.
inline std::size_t separatorFrom(QStringView line, std::size_t start) {
    const qsizetype at = line.indexOf(u';', qsizetype(start));
    return at < 0 ? std::size_t(line.size()) : std::size_t(at);
}
inline std::size_t separatorFrom(std::string_view line, std::size_t start) {
    const std::size_t at = line.find(';', start);
    return at == std::string_view::npos ? line.size() : at;
}

inline QStringView slice(QStringView line, std::size_t start, std::size_t n) {
    return line.sliced(qsizetype(start), qsizetype(n));
}
inline std::string_view slice(std::string_view line, std::size_t start, std::size_t n) {
    return line.substr(start, n);
}

inline std::string narrowText(QStringView piece) { return textbridge::toNarrow(piece); }
// For bytes that are round-trip UTF-8: what toNarrow makes of the decoded
// piece, straight from the bytes (under UTF-8 the bytes up to a NUL).
inline std::string narrowText(std::string_view piece) { return textbridge::utf8ToNarrow(piece); }

// Sets the record's fields from the pieces of `line` cut at ";", by position.
template <class Leaf, class View> LineReadResult readPieces(Leaf& record, View line) {
    using Traits = CategoryTraits<Leaf>;
    LineReadResult result;
    const std::size_t length = std::size_t(line.size());
    std::size_t start = 0;
    static_assert(Traits::fields.size() <= 32, "doubtfulFields holds a bit per field");
    for (std::size_t i = 0; i < Traits::fields.size(); ++i) {
        if (start > length) {
            result.shortLine = true;
            result.doubtfulFields |= ~std::uint32_t(0) << i;
            break;
        }
        ++result.piecesRead;
        const std::size_t end = separatorFrom(line, start);
        const View piece = slice(line, start, end - start);
        const auto& field = Traits::fields[i];
        if (field.kind() == FieldKind::Integer) {
            const auto value = parseInteger(piece);
            if (!value) {
                ++result.unparsedIntegers;
                result.doubtfulFields |= std::uint32_t(1) << i;
            }
            record.*field.integer = value.value_or(0);
        } else {
            record.*field.text = narrowText(piece);
        }
        start = end + 1;
    }
    return result;
}

} // namespace categoryline

// Sets the record's fields from the pieces of `line` cut at ";", by position.
// Texts are taken untouched; an integer piece that does not parse gives 0.
// Fields with no piece keep their values; pieces past the last field are ignored.
template <class Leaf> LineReadResult readLine(Leaf& record, QStringView line) {
    return categoryline::readPieces(record, line);
}

// readLine for a line of UTF-8 bytes, for the load command's fast path: when
// the line passes textbridge::isRoundTripUtf8, each text is
// textbridge::utf8ToNarrow of the piece (under UTF-8 its bytes up to a NUL),
// which is exactly what readLine makes of the decoded line, without building
// UI text at all where textbridge::narrowTakesUtf8.
template <class Leaf> LineReadResult readUtf8Line(Leaf& record, std::string_view line) {
    return categoryline::readPieces(record, line);
}

// Appends the record's line to `out`: UTF-8, fields joined by ";", ended by
// CR LF. With `narrowIsUtf8` (see textbridge::narrowIsUtf8) a text that
// survives the round trip is copied as it is instead of going through UI
// text; the bytes are the same either way. The one writer of a line.
template <class Leaf>
void appendFormattedLine(QByteArray& out, const Leaf& record, bool narrowIsUtf8) {
    using Traits = CategoryTraits<Leaf>;
    for (std::size_t i = 0; i < Traits::fields.size(); ++i) {
        const auto& field = Traits::fields[i];
        if (field.kind() == FieldKind::Integer) {
            char digits[16];
            const auto written =
                std::to_chars(digits, digits + sizeof digits, record.*field.integer);
            out.append(digits, written.ptr - digits);
        } else {
            const std::string& text = record.*field.text;
            const std::string_view shown(text.c_str()); // CharToSysString stops at a NUL too
            if (narrowIsUtf8 && textbridge::isRoundTripUtf8(shown))
                out.append(shown.data(), qsizetype(shown.size()));
            else
                out += CharToSysString(text.c_str()).toUtf8();
        }
        if (i + 1 < Traits::fields.size() || Traits::separatorAfterLast)
            out += ';';
    }
    out += "\r\n";
}

// The record's line on its own (appendFormattedLine).
template <class Leaf> QByteArray formatLine(const Leaf& record) {
    QByteArray line;
    line.reserve(96);
    appendFormattedLine(line, record, textbridge::narrowIsUtf8());
    return line;
}

// The text of the cell at `column` of the record's table row.
template <class Leaf> QString cellText(const Leaf& record, int column) {
    const auto& field = CategoryTraits<Leaf>::fields[static_cast<std::size_t>(column)];
    if (field.kind() == FieldKind::Integer)
        return QString::number(record.*field.integer);
    return CharToSysString((record.*field.text).c_str());
}

// The record's table row, one text per column of its layout.
template <class Leaf> QStringList rowTexts(const Leaf& record) {
    QStringList row;
    row.reserve(fieldCount<Leaf>);
    for (int column = 0; column < fieldCount<Leaf>; ++column)
        row.append(cellText(record, column));
    return row;
}
