#pragma once

// What every fuzz target shares: a check that stops the run with a message,
// record comparison field by field, and fixing the narrow code page before
// the first input. Include it from exactly one file per target.

#include "Categories.h"
#include "TextBridge.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef FUZZ_NARROW_CODE_PAGE
#define FUZZ_NARROW_CODE_PAGE "UTF-8"
#endif

// A broken property is a finding like a crash: abort so that libFuzzer keeps
// the input that shows it.
#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fputc('\n', stderr);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!textbridge::fixNarrowCodePage(FUZZ_NARROW_CODE_PAGE) ||
        textbridge::narrowCodePage() != FUZZ_NARROW_CODE_PAGE) {
        std::fprintf(stderr, "could not fix the narrow code page %s\n", FUZZ_NARROW_CODE_PAGE);
        std::abort();
    }
    return 0;
}

namespace fuzz {

inline bool isCodePage(const char* name) { return textbridge::narrowCodePage() == name; }

// The record's fields, readable in a report: integers as numbers, texts as
// escaped bytes.
template <class Leaf> std::string describe(const Leaf& record) {
    std::string out;
    for (const auto& field : CategoryTraits<Leaf>::fields) {
        if (field.kind() == FieldKind::Integer) {
            out += std::to_string(record.*field.integer);
        } else {
            out += '"';
            for (unsigned char c : record.*field.text) {
                char hex[8];
                if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')
                    out += static_cast<char>(c);
                else if (std::snprintf(hex, sizeof hex, "\\x%02X", c) > 0)
                    out += hex;
            }
            out += '"';
        }
        out += ' ';
    }
    return out;
}

// True when some text field holds a byte that would end or cut a line.
template <class Leaf> bool holdsLineBreakOrSeparator(const Leaf& record) {
    for (const auto& field : CategoryTraits<Leaf>::fields) {
        if (field.kind() == FieldKind::Text &&
            (record.*field.text).find_first_of(";\r\n") != std::string::npos)
            return true;
    }
    return false;
}

} // namespace fuzz
