#pragma once

#include "Categories.h"
#include "CopyText.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

// Records as rows of COPY's binary format: each field as its length and
// its bytes, integers in network byte order, texts as their UTF-8 (the
// same text as CopyText's). The server reads integers without parsing
// digits and texts without unescaping, and no byte of a text needs an
// escape, so that a bulk import costs both ends less than the text format.
namespace copybinary {

// The signature, flags and header extension that open every binary COPY.
void appendHeader(std::string& out);
// The field count of -1 that ends it.
void appendTrailer(std::string& out);

inline void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xFF);
}

inline void appendInteger(std::string& out, std::int32_t value) {
    appendBigEndian(out, 4, 4);
    appendBigEndian(out, std::uint32_t(value), 4);
}

inline void appendBigInteger(std::string& out, std::int64_t value) {
    appendBigEndian(out, 8, 4);
    appendBigEndian(out, std::uint64_t(value), 8);
}

// The record's UTF-8 text after its length, which is filled in once known.
inline void appendText(std::string& out, const std::string& narrow) {
    const std::size_t lengthAt = out.size();
    out.append(4, '\0');
    copytext::appendUtf8(out, narrow);
    const auto length = std::uint32_t(out.size() - lengthAt - 4);
    for (int i = 0; i < 4; ++i)
        out[lengthAt + std::size_t(i)] = char((length >> (24 - 8 * i)) & 0xFF);
}

// Appends the record's fields in field order as one row, and after them
// each of `trailing` as one more field (a bigint: an id, a change number).
template <class Leaf>
void appendRow(std::string& out, const Leaf& record,
               std::initializer_list<std::int64_t> trailing = {}) {
    const auto& fields = CategoryTraits<Leaf>::fields;
    appendBigEndian(out, fields.size() + trailing.size(), 2);
    for (const auto& field : fields) {
        if (field.kind() == FieldKind::Integer)
            appendInteger(out, record.*field.integer);
        else
            appendText(out, record.*field.text);
    }
    for (const std::int64_t value : trailing)
        appendBigInteger(out, value);
}

} // namespace copybinary
