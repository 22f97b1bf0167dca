#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

// Turning a category file's bytes into text, and text into lines.

enum class FileEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Utf32LE, Utf32BE, Windows1251 };

struct DecodedText {
    QString text;
    FileEncoding encoding = FileEncoding::Utf8;
    bool hadInvalidBytes = false; // some bytes read as U+FFFD
};

// UTF-8 unless a byte-order mark of UTF-8, UTF-16 or UTF-32 (either byte
// order) names another encoding; the mark is not part of the text. Invalid
// bytes read as U+FFFD.
DecodedText decodeFileText(const QByteArray& bytes);

// As decodeFileText, except that a file without a byte-order mark whose
// bytes are not valid UTF-8 is read as Windows-1251, the encoding Russian
// spreadsheets save in.
DecodedText decodeFileTextOrWindows1251(const QByteArray& bytes);

// Windows-1251 to text; the one unassigned byte, 0x98, reads as U+FFFD.
QString decodeWindows1251(QByteArrayView bytes);

// Appends `text` to `out` in `encoding`, without a byte-order mark (Utf8Bom
// writes plain UTF-8). Returns the first character that the encoding cannot
// hold, and then leaves `out` as it was.
std::optional<char32_t> encodeText(QStringView text, FileEncoding encoding, QByteArray& out);

// Cuts at every line feed: the text after the last line feed is one more
// piece (empty when the text ends with one), and a CR before a line feed
// stays at the end of its piece.
std::vector<QStringView> splitAtLineFeeds(QStringView text);

// A human name for the encoding, for messages ("UTF-16 LE", "Windows-1251").
QString encodingName(FileEncoding encoding);
