#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <optional>
#include <vector>

// Turning a category file's bytes into text, and text into lines.

enum class FileEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Utf32LE, Utf32BE, Windows1251 };

struct DecodedText {
    QString text;
    FileEncoding encoding = FileEncoding::Utf8;
    bool hadInvalidBytes = false;     // some bytes read as U+FFFD
    std::size_t windows1251Lines = 0; // lines read as Windows-1251
};

// UTF-8 unless a byte-order mark of UTF-8, UTF-16 or UTF-32 (either byte
// order) names another encoding; the mark is not part of the text. Invalid
// bytes read as U+FFFD.
DecodedText decodeFileText(const QByteArray& bytes);

// The encoding a byte-order mark at the start of `bytes` names, and the
// mark's length; std::nullopt when there is none.
struct ByteOrderMark {
    FileEncoding encoding;
    qsizetype size;
};
std::optional<ByteOrderMark> byteOrderMarkOf(QByteArrayView bytes);

// The code unit of UTF-16 and UTF-32 (2 or 4 bytes), and 0 for the
// encodings that are read line by line from their bytes.
int unicodeUnitSize(FileEncoding encoding);

// Decodes a run of whole code units of a UTF-16 or UTF-32 file's body (the
// bytes after its mark). Cut after a line feed unit, runs decode to the text
// decodeFileText gives for the whole body, piece by piece: no character
// spans a line feed unit. `atStart` says the run begins the body, where a
// second mark is dropped as decodeFileText drops it; elsewhere U+FEFF is a
// character like any other.
DecodedText decodeUnicodeRun(QByteArrayView bytes, FileEncoding encoding, bool atStart);

// A category file's text as the load command reads it. With a byte-order
// mark of UTF-16 or UTF-32, as decodeFileText. Otherwise line by line, each
// line cut at LF as classifyLine (LineEncoding.h) judges it: UTF-8, or
// Windows-1251 (the encoding Russian spreadsheets save in), or, after a
// UTF-8 mark, always UTF-8. A second UTF-8 mark right after the first is
// dropped too. The encoding is Windows1251 when some line reads so and no
// line with non-ASCII bytes reads as UTF-8.
DecodedText decodeCategoryFile(const QByteArray& bytes);

// Windows-1251 to text; the one unassigned byte, 0x98, reads as U+FFFD.
QString decodeWindows1251(QByteArrayView bytes);
void appendWindows1251(QByteArrayView bytes, QString& out);
// The Windows-1251 byte of `c`, or 0 when Windows-1251 lacks it (and for
// the NUL character, whose byte is 0 anyway).
unsigned char windows1251ByteOf(char32_t c);

// Appends `text` to `out` in `encoding`, without a byte-order mark (Utf8Bom
// writes plain UTF-8). Returns the first character that the encoding cannot
// hold, and then leaves `out` as it was. Only Windows-1251 lacks characters,
// U+FFFD among them (its unassigned byte reads as U+FFFD, but writing that
// byte would store no character at all). An unpaired surrogate is no
// character in any encoding: it is returned as it stands, e.g. U+D800.
std::optional<char32_t> encodeText(QStringView text, FileEncoding encoding, QByteArray& out);

// Cuts at every line feed: the text after the last line feed is one more
// piece (empty when the text ends with one), and a CR before a line feed
// stays at the end of its piece.
std::vector<QStringView> splitAtLineFeeds(QStringView text);

// A human name for the encoding, for messages ("UTF-16 LE", "Windows-1251").
QString encodingName(FileEncoding encoding);
