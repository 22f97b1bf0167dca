#pragma once

#include "FileText.h"

#include <QString>
#include <cstddef>
#include <string_view>

// How one line of a category file without a byte-order mark is read. Files
// written by earlier versions of the program hold Windows-1251 lines (from a
// spreadsheet) followed by UTF-8 lines (appended by the program), and a hand
// edit can leave a stray byte in one line: judging each line on its own
// keeps both readable, and a stray byte harms only its own line. The load
// and the save's choice of encoding both go by this one rule.

enum class LineClass {
    Ascii,                // every byte below 0x80: the same text in either encoding
    Utf8,                 // well-formed UTF-8 with at least one multi-byte character
    Utf8WithInvalidBytes, // mostly UTF-8: more well-formed multi-byte sequences than bad bytes
    Windows1251,          // not UTF-8, and no more well-formed multi-byte sequences than bad bytes
};

// The class of a line's bytes (without its line feed). Well-formed means the
// shortest form of a code point up to U+10FFFF that is not a surrogate. A
// line that is not UTF-8 is UTF-8 with a few bad bytes only when its
// well-formed multi-byte sequences outnumber the bytes that belong to none:
// Windows-1251 text forms such sequences now and then (an uppercase letter
// before «ё» or «»»: «Чёрный» starts with the bytes of U+05F8), but its
// lowercase letters, which are most of any Russian text, are bad bytes.
LineClass classifyLine(std::string_view bytes);

// Whether a line of this class reads as UTF-8 (with U+FFFD for invalid bytes).
constexpr bool readsAsUtf8(LineClass lineClass) { return lineClass != LineClass::Windows1251; }

// Whether reading a line of this class turns some byte into U+FFFD. For a
// Windows-1251 line that is its one unassigned byte, 0x98.
bool readsWithReplacement(LineClass lineClass, std::string_view bytes);

// Appends the line's text as its class reads: UTF-8, each invalid sequence
// as U+FFFD, or Windows-1251. A byte-order mark inside a line is a character
// like any other (U+FEFF) and stays.
void appendDecodedLine(std::string_view bytes, LineClass lineClass, QString& out);
QString decodeLine(std::string_view bytes, LineClass lineClass);

// What the lines of one file without a byte-order mark read as, for the
// load's summary and for the file's encoding.
struct LineTally {
    std::size_t windows1251Lines = 0;
    std::size_t utf8Lines = 0; // lines with non-ASCII bytes that read as UTF-8
    bool replaced = false;     // some byte read as U+FFFD

    void add(LineClass lineClass, std::string_view bytes);
    void add(const LineTally& other);
    // Windows1251 when some line reads so and no line with non-ASCII bytes
    // reads as UTF-8: the file is then a Windows-1251 file as a whole.
    FileEncoding encoding() const;
};
