/*
 * Converts between a category file's bytes and UTF-16 text. Decoding first looks for a byte-order
 * mark. decodeFileText then decodes the rest in one go, while decodeCategoryFile, unless the mark
 * is of UTF-16 or UTF-32, goes line by line: classifyLine chooses the reading and a LineTally
 * gathers what the file as a whole turned out to be. encodeText goes the other way, character by
 * character. One Windows-1251 table serves both directions, its inverse being built from it at
 * first use.
 */
#include "FileText.h"

#include "LineEncoding.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace {

struct Bom {
    const char* bytes;
    qsizetype size;
    FileEncoding encoding;
    QStringConverter::Encoding qtEncoding;
};

// UTF-32 LE before UTF-16 LE: its mark begins with the other's.
const std::array<Bom, 5> boms = {{
    {"\xFF\xFE\x00\x00", 4, FileEncoding::Utf32LE, QStringConverter::Utf32LE},
    {"\x00\x00\xFE\xFF", 4, FileEncoding::Utf32BE, QStringConverter::Utf32BE},
    {"\xEF\xBB\xBF", 3, FileEncoding::Utf8Bom, QStringConverter::Utf8},
    {"\xFF\xFE", 2, FileEncoding::Utf16LE, QStringConverter::Utf16LE},
    {"\xFE\xFF", 2, FileEncoding::Utf16BE, QStringConverter::Utf16BE},
}};

DecodedText decode(QByteArrayView bytes, FileEncoding encoding,
                   QStringConverter::Encoding qtEncoding) {
    // Stateless makes the call stand alone: a sequence cut off at the end of the bytes counts as
    // an error instead of waiting for more input. Without ConvertInitialBom the decoder drops a
    // leading mark, so a second mark after the one already sliced off vanishes too.
    QStringDecoder decoder(qtEncoding, QStringConverter::Flag::Stateless);
    DecodedText result;
    result.text = decoder.decode(bytes);
    result.encoding = encoding;
    result.hadInvalidBytes = decoder.hasError();
    return result;
}

const Bom* findBom(QByteArrayView bytes) {
    for (const Bom& bom : boms) {
        if (bytes.startsWith(QByteArrayView(bom.bytes, bom.size)))
            return &bom;
    }
    return nullptr;
}

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";

// 0x80 to 0xBF; 0xC0 to 0xFF are А to я in order.
constexpr char16_t windows1251Upper[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};
constexpr unsigned char windows1251Unassigned = 0x98;

constexpr char16_t windows1251Character(unsigned char b) {
    if (b < 0x80)
        return b;
    // Bytes 0x80 to 0xBF follow no simple rule and need the table: 0xB8 takes entry 0x38, U+0451
    // (ё). From 0xC0 on the characters run in step: 0xE0 gives 0x0410 + 0x20 = U+0430 (а).
    if (b < 0xC0)
        return windows1251Upper[b - 0x80];
    return static_cast<char16_t>(0x0410 + (b - 0xC0));
}

// The byte of a character in Windows-1251, or 0 when it has none (the NUL
// character is handled by the caller).
unsigned char windows1251Byte(char32_t c) {
    if (c < 0x80)
        return static_cast<unsigned char>(c);
    if (c >= 0x0410 && c <= 0x044F)
        return static_cast<unsigned char>(0xC0 + (c - 0x0410));
    // The inverse of the upper table, sorted by character.
    static const auto inverse = [] {
        // The 64 table bytes less the unassigned one make 63 pairs. Because that byte is left out,
        // U+FFFD is not found here and cannot be written as 0x98.
        std::array<std::pair<char16_t, unsigned char>, 63> pairs{};
        std::size_t n = 0;
        for (unsigned b = 0x80; b < 0xC0; ++b) {
            if (b != windows1251Unassigned)
                pairs[n++] = {windows1251Upper[b - 0x80], static_cast<unsigned char>(b)};
        }
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    }();
    // The key's byte 0 sorts before every stored byte, so the search lands on the character's own
    // pair if there is one. char16_t(c) drops the high bits, hence the test of c > 0xFFFF before a
    // match counts: U+10451 would otherwise pass for U+0451 in the search.
    const auto it = std::lower_bound(inverse.begin(), inverse.end(),
                                     std::pair<char16_t, unsigned char>{char16_t(c), 0});
    if (c > 0xFFFF || it == inverse.end() || it->first != c)
        return 0;
    return it->second;
}

void appendUnit(QByteArray& out, char32_t unit, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
        out += static_cast<char>((unit >> shift) & 0xFF);
    }
}

void appendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    // tails is the number of continuation bytes, which hold six bits each; the lead byte takes the
    // rest. U+0451 needs one: 0xC0 | 0x11 = 0xD1, then 0x80 | 0x11 = 0x91. Surrogates are not
    // checked here; encodeText turns them away before calling.
    const int tails = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    static constexpr unsigned char leads[4] = {0, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(leads[tails] | (c >> (6 * tails)));
    for (int i = tails - 1; i >= 0; --i)
        out += static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F));
}

} // namespace

DecodedText decodeFileText(const QByteArray& bytes) {
    if (const Bom* bom = findBom(bytes))
        return decode(QByteArrayView(bytes).sliced(bom->size), bom->encoding, bom->qtEncoding);
    return decode(bytes, FileEncoding::Utf8, QStringConverter::Utf8);
}

int unicodeUnitSize(FileEncoding encoding) {
    switch (encoding) {
    case FileEncoding::Utf16LE:
    case FileEncoding::Utf16BE:
        return 2;
    case FileEncoding::Utf32LE:
    case FileEncoding::Utf32BE:
        return 4;
    case FileEncoding::Utf8:
    case FileEncoding::Utf8Bom:
    case FileEncoding::Windows1251:
        return 0;
    }
    return 0;
}

DecodedText decodeUnicodeRun(QByteArrayView bytes, FileEncoding encoding, bool atStart) {
    const auto bom = std::find_if(boms.begin(), boms.end(),
                                  [&](const Bom& b) { return b.encoding == encoding; });
    QStringConverter::Flags flags = QStringConverter::Flag::Stateless;
    if (!atStart)
        flags |= QStringConverter::Flag::ConvertInitialBom;
    // Utf8 and Windows1251 have no row in the table and would be decoded as UTF-8. The decoder is
    // new for each run, so a code unit split between two runs is not joined.
    QStringDecoder decoder(bom != boms.end() ? bom->qtEncoding : QStringConverter::Utf8, flags);
    DecodedText result;
    result.text = decoder.decode(bytes);
    result.encoding = encoding;
    result.hadInvalidBytes = decoder.hasError();
    return result;
}

std::optional<ByteOrderMark> byteOrderMarkOf(QByteArrayView bytes) {
    if (const Bom* bom = findBom(bytes))
        return ByteOrderMark{bom->encoding, bom->size};
    return std::nullopt;
}

DecodedText decodeCategoryFile(const QByteArray& bytes) {
    const std::optional<ByteOrderMark> mark = byteOrderMarkOf(bytes);
    if (mark && mark->encoding != FileEncoding::Utf8Bom)
        return decodeFileText(bytes);
    std::string_view body(bytes.constData(), std::size_t(bytes.size()));
    if (mark) {
        body.remove_prefix(std::size_t(mark->size));
        // decodeFileText loses a second mark through its decoder, but appendDecodedLine keeps
        // U+FEFF as a character, so it has to be removed by hand here.
        if (body.starts_with(utf8Mark))
            body.remove_prefix(utf8Mark.size());
    }
    DecodedText result;
    result.text.reserve(qsizetype(body.size()));
    LineTally tally;
    for (;;) {
        const std::size_t lf = body.find('\n');
        const std::string_view line = body.substr(0, lf);
        LineClass lineClass = classifyLine(line);
        // The mark settles the encoding, so a line judged Windows-1251 is relabelled before it is
        // tallied and decoded. The tally then records its bad bytes as replaced and does not count
        // it as a Windows-1251 line.
        if (mark && !readsAsUtf8(lineClass))
            lineClass = LineClass::Utf8WithInvalidBytes;
        tally.add(lineClass, line);
        appendDecodedLine(line, lineClass, result.text);
        if (lf == std::string_view::npos)
            break;
        // Added only for a line feed that was found, so the text ends with one exactly when the
        // file does. An empty body passes through the loop once and adds nothing.
        result.text += u'\n';
        body.remove_prefix(lf + 1);
    }
    result.encoding = mark ? FileEncoding::Utf8Bom : tally.encoding();
    result.hadInvalidBytes = tally.replaced;
    result.windows1251Lines = tally.windows1251Lines;
    return result;
}

unsigned char windows1251ByteOf(char32_t c) { return windows1251Byte(c); }

QString decodeWindows1251(QByteArrayView bytes) {
    QString text;
    appendWindows1251(bytes, text);
    return text;
}

void appendWindows1251(QByteArrayView bytes, QString& text) {
    const qsizetype start = text.size();
    text.resize(start + bytes.size());
    // Each Windows-1251 character fits one UTF-16 unit, so the text grows by exactly one unit per
    // byte. The pointer is taken after the resize, which may move the buffer.
    char16_t* out = reinterpret_cast<char16_t*>(text.data()) + start;
    for (const char c : bytes)
        *out++ = windows1251Character(static_cast<unsigned char>(c));
}

std::vector<QStringView> splitAtLineFeeds(QStringView text) {
    // The pieces are views into the caller's text, whose storage must outlive them. An empty text
    // gives one empty piece.
    std::vector<QStringView> pieces;
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0) {
            pieces.push_back(text.sliced(start));
            return pieces;
        }
        pieces.push_back(text.sliced(start, lf - start));
        start = lf + 1;
    }
}

QString encodingName(FileEncoding encoding) {
    switch (encoding) {
    case FileEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case FileEncoding::Utf8Bom:
        return QStringLiteral("UTF-8 (с меткой порядка байтов)");
    case FileEncoding::Utf16LE:
        return QStringLiteral("UTF-16 LE");
    case FileEncoding::Utf16BE:
        return QStringLiteral("UTF-16 BE");
    case FileEncoding::Utf32LE:
        return QStringLiteral("UTF-32 LE");
    case FileEncoding::Utf32BE:
        return QStringLiteral("UTF-32 BE");
    case FileEncoding::Windows1251:
        return QStringLiteral("Windows-1251");
    }
    return {};
}

std::optional<char32_t> encodeText(QStringView text, FileEncoding encoding, QByteArray& out) {
    // Filled apart and appended at the end, so an early return leaves out untouched. Four bytes
    // per UTF-16 unit is enough for every encoding: UTF-32 takes at most four, UTF-8 at most
    // three.
    QByteArray encoded;
    encoded.reserve(text.size() * 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        char32_t c = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            // The ++i consumes the low half, so a pair is handled as one character: D83D DE00
            // becomes U+1F600. Either half alone falls to the next branch and is returned.
            c = QChar::surrogateToUcs4(unit, text[++i].unicode());
        } else if (QChar::isSurrogate(unit)) {
            return c;
        }
        switch (encoding) {
        case FileEncoding::Utf8:
        case FileEncoding::Utf8Bom:
            appendUtf8(encoded, c);
            break;
        case FileEncoding::Utf16LE:
        case FileEncoding::Utf16BE: {
            const bool big = encoding == FileEncoding::Utf16BE;
            if (c > 0xFFFF) {
                appendUnit(encoded, QChar::highSurrogate(c), 2, big);
                appendUnit(encoded, QChar::lowSurrogate(c), 2, big);
            } else {
                appendUnit(encoded, c, 2, big);
            }
            break;
        }
        case FileEncoding::Utf32LE:
        case FileEncoding::Utf32BE:
            appendUnit(encoded, c, 4, encoding == FileEncoding::Utf32BE);
            break;
        case FileEncoding::Windows1251: {
            const unsigned char b = windows1251Byte(c);
            if (b == 0 && c != 0)
                return c;
            encoded += static_cast<char>(b);
            break;
        }
        }
    }
    out += encoded;
    return std::nullopt;
}
