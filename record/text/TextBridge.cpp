#include "TextBridge.h"

#include "AsciiRun.h"
#include "NarrowCodec.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <langinfo.h>
#include <mutex>
#include <optional>

namespace {

std::mutex codecMutex;
std::optional<NarrowCodec> fixedCodec;

const NarrowCodec& processCodec() {
    // Fixed once: records made early in a run must read back the same way
    // as records made late.
    static const NarrowCodec& codec = [] {
        std::lock_guard lock(codecMutex);
        if (!fixedCodec)
            fixedCodec.emplace(textbridge::codePageOfCurrentLocale());
        return std::cref(*fixedCodec);
    }();
    return codec;
}

} // namespace

namespace textbridge {

std::string codePageOfCurrentLocale() {
    const char* codeset = nl_langinfo(CODESET);
    std::string name = codeset ? codeset : "";
    // The C and POSIX locales report plain ASCII, which would turn every
    // Cyrillic letter into "?"; like Qt on Unix, read them as UTF-8.
    if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII")
        return "UTF-8";
    return name;
}

bool fixNarrowCodePage(const std::string& codePage) {
    std::lock_guard lock(codecMutex);
    if (fixedCodec)
        return false;
    fixedCodec.emplace(codePage);
    return true;
}

std::string narrowCodePage() { return processCodec().codePage(); }

bool narrowIsUtf8() { return processCodec().isUtf8(); }

bool isRoundTripUtf8(std::string_view bytes) {
    return !bytes.starts_with("\xEF\xBB\xBF") && charactersRoundTrip(bytes);
}

bool charactersRoundTrip(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p != end) {
        p = skipAsciiWords(p, end);
        if (p == end)
            break;
        // Texts in Russian: ASCII and two-byte letters (a lead C2 to DF, then
        // a continuation byte) mixed, eight bytes at a time. Bit 7 of each
        // byte of the masks says what the byte is; anything else (a longer
        // form, an overlong lead C0 or C1) goes the byte-by-byte way below.
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t top = 0x8080808080808080u;
            while (end - p >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p, sizeof w);
                const std::uint64_t continuation = w & ~(w << 1) & top;
                const std::uint64_t twoByteLead = w & (w << 1) & ~(w << 2) & top;
                // A lead's bits 1 to 4 all 0 (C0, C1): no carry into bit 7.
                const std::uint64_t notOverlong = ((w & 0x1E1E1E1E1E1E1E1Eu) + 0x7F7F7F7F7F7F7F7Fu);
                const std::uint64_t lead = twoByteLead & notOverlong;
                if ((w & top) != (continuation | lead))
                    break;
                // Each continuation right after a lead, each lead followed by
                // one; a lead in the last byte is checked with the next word.
                if (continuation != lead << 8)
                    break;
                p += (lead >> 63) != 0 ? 7 : 8;
            }
            if (p == end)
                break;
        }
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        // Cyrillic letters take two bytes; every two-byte form with a proper
        // lead is a plain character, so these need no further checks.
        if (lead >= 0xC2 && lead <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            p += 2;
            continue;
        }
        int length;
        char32_t code;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false; // a continuation byte, or a lead that only overlong forms use
        }
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        if (code >= 0xD800 && code <= 0xDFFF)
            return false;
        if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
            return false;
        p += length;
    }
    return true;
}

std::string toNarrow(QStringView text) { return processCodec().encode(text); }

std::string utf8ToNarrow(std::string_view utf8) { return processCodec().encodeUtf8(utf8); }

bool narrowTakesUtf8() { return processCodec().encodesUtf8Directly(); }

std::optional<char32_t> firstUnrepresentable(QStringView text) {
    return processCodec().firstUnrepresentable(text);
}

} // namespace textbridge

QString CharToSysString(const char* ch) {
    if (!ch)
        return {};
    return processCodec().decode(ch);
}

std::string SysStringToChar(const QString& string) { return textbridge::toNarrow(string); }
