/*
 * Judges the bytes of one line as ASCII, UTF-8, damaged UTF-8 or Windows-1251, and decodes them
 * accordingly. classifyLine gives the class; a caller passes it with the same bytes to
 * appendDecodedLine for the text and to LineTally for the totals, from which the encoding of the
 * whole file is drawn.
 */
#include "LineEncoding.h"

#include "AsciiRun.h"
#include "FileText.h"

#include <QStringDecoder>
#include <cstdint>

namespace {

// The length of the well-formed UTF-8 sequence at p, or 0 when the bytes
// there are not one. The ranges are those of the Unicode standard's table
// of well-formed byte sequences.
std::size_t wellFormedLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    const auto left = end - p;
    // The bound is tested before the byte is read, so a sequence cut off by the line's end gives 0
    // and nothing past end is touched.
    const auto tail = [&](std::ptrdiff_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF)
        return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 2)
            return 0;
        const unsigned char second = p[1];
        // After E0 a second byte below A0 would make an overlong form, and after ED one above 9F a
        // surrogate. F0 and F4 are narrowed likewise below, against overlong forms and values past
        // U+10FFFF.
        const bool ok = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                        : lead == 0xED ? second >= 0x80 && second <= 0x9F
                                       : (second & 0xC0) == 0x80;
        return ok && tail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 2)
            return 0;
        const unsigned char second = p[1];
        const bool ok = lead == 0xF0   ? second >= 0x90 && second <= 0xBF
                        : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                       : (second & 0xC0) == 0x80;
        return ok && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

} // namespace

LineClass classifyLine(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    std::size_t multiByte = 0;
    std::size_t invalid = 0;
    while (p != end) {
        p = skipAsciiWords(p, end);
        if (p == end)
            break;
        // skipAsciiWords also stops when fewer than eight bytes remain, or at a word whose first
        // bytes are still ASCII; those are stepped over singly here.
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (const std::size_t length = wellFormedLength(p, end)) {
            ++multiByte;
            p += length;
        } else {
            ++invalid;
            ++p;
        }
    }
    // A tie goes to Windows-1251. «Чёрный» in that encoding is D7 B8 F0 ED FB E9: one sequence, D7
    // B8, against four bad bytes, so 1 > 4 fails and the line is Windows-1251.
    if (invalid > 0)
        return multiByte > invalid ? LineClass::Utf8WithInvalidBytes : LineClass::Windows1251;
    return multiByte > 0 ? LineClass::Utf8 : LineClass::Ascii;
}

bool readsWithReplacement(LineClass lineClass, std::string_view bytes) {
    switch (lineClass) {
    case LineClass::Ascii:
    case LineClass::Utf8:
        return false;
    case LineClass::Utf8WithInvalidBytes:
        return true;
    case LineClass::Windows1251:
        return bytes.find('\x98') != std::string_view::npos;
    }
    return false;
}

void appendDecodedLine(std::string_view bytes, LineClass lineClass, QString& out) {
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    if (lineClass == LineClass::Ascii || lineClass == LineClass::Windows1251) {
        appendWindows1251(view, out);
        return;
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    const qsizetype start = out.size();
    // requiredSpace is an upper bound, so the text is enlarged first, written in place and then
    // cut back to the end that the decoder returns.
    out.resize(start + decoder.requiredSpace(view.size()));
    QChar* const end = decoder.appendToBuffer(out.data() + start, view);
    out.resize(end - out.constData());
}

QString decodeLine(std::string_view bytes, LineClass lineClass) {
    QString text;
    appendDecodedLine(bytes, lineClass, text);
    return text;
}

void LineTally::add(LineClass lineClass, std::string_view bytes) {
    if (lineClass == LineClass::Windows1251)
        ++windows1251Lines;
    else if (lineClass != LineClass::Ascii)
        ++utf8Lines;
    replaced = replaced || readsWithReplacement(lineClass, bytes);
}

void LineTally::add(const LineTally& other) {
    windows1251Lines += other.windows1251Lines;
    utf8Lines += other.utf8Lines;
    replaced = replaced || other.replaced;
}

FileEncoding LineTally::encoding() const {
    // A single UTF-8 line makes a mixed file count as UTF-8, and so does a file of ASCII lines
    // alone, where both counts are zero.
    return windows1251Lines > 0 && utf8Lines == 0 ? FileEncoding::Windows1251 : FileEncoding::Utf8;
}
