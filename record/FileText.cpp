/*
 * Turns a file's raw bytes into UI text and cuts text into lines. A byte-order mark found in a
 * table picks the decoder; unmarked bytes are tried as UTF-8, and one variant falls back to
 * Windows-1251 when that try meets invalid bytes. The decoded result carries the encoding that was
 * finally used.
 */
#include "FileText.h"

#include <QStringDecoder>
#include <array>

namespace {

struct Bom {
    const char* bytes;
    // Kept explicitly because the UTF-32 marks contain zero bytes, where a C-string length would
    // stop.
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
    // Stateless makes a sequence cut off at the end of the bytes count as an error, instead of
    // waiting for a further call.
    QStringDecoder decoder(qtEncoding, QStringConverter::Flag::Stateless);
    DecodedText result;
    result.text = decoder.decode(bytes);
    result.encoding = encoding;
    // Must follow the assignment to text: decode() returns a lazy object, and the conversion runs
    // only when it becomes a QString.
    result.hadInvalidBytes = decoder.hasError();
    return result;
}

const Bom* findBom(const QByteArray& bytes) {
    for (const Bom& bom : boms) {
        if (bytes.startsWith(QByteArrayView(bom.bytes, bom.size)))
            return &bom;
    }
    return nullptr;
}

} // namespace

DecodedText decodeFileText(const QByteArray& bytes) {
    if (const Bom* bom = findBom(bytes))
        return decode(QByteArrayView(bytes).sliced(bom->size), bom->encoding, bom->qtEncoding);
    return decode(bytes, FileEncoding::Utf8, QStringConverter::Utf8);
}

DecodedText decodeFileTextOrWindows1251(const QByteArray& bytes) {
    DecodedText result = decodeFileText(bytes);
    // A marked file keeps its encoding even with invalid bytes, since Utf8Bom differs from Utf8
    // here.
    if (result.encoding == FileEncoding::Utf8 && result.hadInvalidBytes) {
        result.text = decodeWindows1251(bytes);
        result.encoding = FileEncoding::Windows1251;
        // The flag from the UTF-8 try no longer applies, so it is worked out anew.
        result.hadInvalidBytes = bytes.contains('\x98');
    }
    return result;
}

QString decodeWindows1251(QByteArrayView bytes) {
    // 0x80 to 0xBF; 0xC0 to 0xFF are А to я in order.
    static constexpr char16_t upper[64] = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
        0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
        0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
        0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
        0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    };
    // Each byte gives exactly one UTF-16 unit, so the loop fills the whole uninitialized string.
    // Byte 0xCF, for example, becomes 0x0410 + 0x0F = 0x041F, "П".
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and wrongly take the ASCII
        // branch without this cast.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            *out++ = b;
        else if (b < 0xC0)
            *out++ = upper[b - 0x80];
        else
            *out++ = static_cast<char16_t>(0x0410 + (b - 0xC0));
    }
    return text;
}

// The pieces are views into the caller's text, which must outlive them. "a\r\nb\n" gives "a\r",
// "b" and an empty piece; empty text gives one empty piece.
std::vector<QStringView> splitAtLineFeeds(QStringView text) {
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
    (void)encoding; // TODO(encodings): every encoding of FileEncoding
    out += text.toUtf8();
    return std::nullopt;
}
