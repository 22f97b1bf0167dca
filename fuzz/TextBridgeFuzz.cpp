// CharToSysString and SysStringToChar in both directions, built once with
// UTF-8 and once with Windows-1251 as the narrow code page. Neither may
// throw or yield a NUL; text that the code page can represent comes back
// unchanged, and every other character comes back as "?", which is what
// firstUnrepresentable finds. The Windows-1251 build, whose bridge goes
// through the file reader's table, also holds the bridge's decoding,
// encoding and refusals to iconv's own.
//
// Input: the bytes are a narrow string (stopped at its first zero byte, as
// the bridge reads it) and, taken two at a time, a UI text of UTF-16 code
// units, lone surrogates and NULs included.

#include "FuzzSupport.h"

#include "FileText.h"
#include "NarrowCodec.h"

#include <QString>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <string>

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t length;
        char32_t c;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > s.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        if ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000) || c > 0x10FFFF ||
            (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// iconv's Windows-1251, the reference the bridge's table is held to.
const NarrowCodec& iconv1251() {
    static const NarrowCodec codec("CP1251", NarrowCodec::Engine::Iconv);
    return codec;
}

// The characters Windows-1251 holds, by the file reader's own table.
const std::set<char32_t>& windows1251Characters() {
    static const std::set<char32_t> characters = [] {
        std::set<char32_t> set;
        for (int b = 1; b < 256; ++b) {
            if (b == 0x98)
                continue;
            const char byte = static_cast<char>(b);
            set.insert(decodeWindows1251(QByteArrayView(&byte, 1)).at(0).unicode());
        }
        return set;
    }();
    return characters;
}

// Splits into code points; a lone surrogate counts as one.
std::u32string codePoints(const QString& text) {
    std::u32string out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += QChar::surrogateToUcs4(c, text.at(i + 1));
            ++i;
        } else {
            out += char32_t(c.unicode());
        }
    }
    return out;
}

bool isLoneSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// What a conversion there and back must give for `text` (without NULs).
std::u32string expectedRoundTrip(const QString& text) {
    std::u32string expected = codePoints(text);
    for (char32_t& c : expected) {
        const bool representable =
            fuzz::isCodePage("UTF-8") ? !isLoneSurrogate(c) : windows1251Characters().count(c) > 0;
        if (!representable)
            c = U'?';
    }
    return expected;
}

void checkNarrowToUi(const std::string& narrow) {
    const QString ui = CharToSysString(narrow.c_str());
    FUZZ_CHECK(!ui.contains(QChar(u'\0')), "CharToSysString yielded a NUL");
    const std::string prefix(narrow.c_str());
    // The load reads round-trip UTF-8 straight into narrow text.
    if (textbridge::isRoundTripUtf8(narrow))
        FUZZ_CHECK(textbridge::utf8ToNarrow(narrow) ==
                       SysStringToChar(QString::fromUtf8(narrow.data(), qsizetype(narrow.size()))),
                   "UTF-8 read straight differs from UTF-8 decoded first");
    if (fuzz::isCodePage("CP1251")) {
        FUZZ_CHECK(ui == decodeWindows1251(QByteArrayView(prefix.data(), qsizetype(prefix.size()))),
                   "the bridge and the file reader decode Windows-1251 differently");
        FUZZ_CHECK(ui == iconv1251().decode(prefix), "the bridge and iconv decode differently");
        if (prefix.find('\x98') == std::string::npos)
            FUZZ_CHECK(SysStringToChar(ui) == prefix, "Windows-1251 bytes did not survive");
    } else if (isValidUtf8(prefix)) {
        FUZZ_CHECK(SysStringToChar(ui) == prefix, "valid UTF-8 did not survive");
    }
}

void checkUiToNarrow(const QString& ui) {
    const std::string narrow = SysStringToChar(ui);
    FUZZ_CHECK(narrow.find('\0') == std::string::npos, "SysStringToChar yielded a NUL");
    FUZZ_CHECK(textbridge::toNarrow(ui) == narrow, "toNarrow and SysStringToChar differ");
    const qsizetype nul = ui.indexOf(QChar(u'\0'));
    const QString prefix = nul < 0 ? ui : ui.left(nul);
    const QString back = CharToSysString(narrow.c_str());
    FUZZ_CHECK(codePoints(back) == expectedRoundTrip(prefix), "a round trip changed the text");

    // What the add command refuses is exactly what the round trip would
    // change; in Windows-1251, iconv and the file writer's table agree on it.
    const std::optional<char32_t> lacking = textbridge::firstUnrepresentable(prefix);
    FUZZ_CHECK(!lacking.has_value() == (back == prefix),
               "firstUnrepresentable says %d, the round trip %s", int(lacking.has_value()),
               back == prefix ? "kept the text" : "changed it");
    if (fuzz::isCodePage("CP1251")) {
        FUZZ_CHECK(narrow == iconv1251().encode(ui), "the bridge and iconv encode differently");
        FUZZ_CHECK(lacking == iconv1251().firstUnrepresentable(prefix),
                   "the bridge and iconv refuse different characters");
        QByteArray ignored;
        const std::optional<char32_t> byTable =
            encodeText(prefix, FileEncoding::Windows1251, ignored);
        FUZZ_CHECK(lacking == byTable, "iconv lacks U+%04X first, the table U+%04X",
                   unsigned(lacking.value_or(0)), unsigned(byTable.value_or(0)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    try {
        checkNarrowToUi(std::string(reinterpret_cast<const char*>(data), size));
        QString ui(qsizetype(size / 2), Qt::Uninitialized);
        std::memcpy(ui.data(), data, size / 2 * 2);
        checkUiToNarrow(ui);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, "a conversion threw: %s", e.what());
    }
    return 0;
}
