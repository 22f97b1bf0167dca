/*
 * Converts texts between the records' narrow encoding and the escaped UTF-8 of COPY's text format.
 * Outgoing text passes appendUtf8 and then appendEscaped; incoming text passes unescaped and then
 * narrowFromUtf8. The functions share no state.
 */
#include "CopyText.h"

#include "TextBridge.h"

#include <QString>

namespace copytext {

void appendUtf8(std::string& out, const std::string& narrow) {
    const std::string_view shown(narrow.c_str()); // the text bridge stops at a NUL too
    // The bytes are copied as they are only if the narrow encoding is UTF-8 and this text passes
    // the round-trip check; otherwise QString converts it.
    if (textbridge::narrowIsUtf8() && textbridge::isRoundTripUtf8(shown))
        out.append(shown);
    else
        out += CharToSysString(narrow.c_str()).toUtf8().toStdString();
}

std::string narrowFromUtf8(std::string_view utf8) {
    if (textbridge::charactersRoundTrip(utf8))
        return textbridge::utf8ToNarrow(utf8);
    return textbridge::toNarrow(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

void appendEscaped(std::string& out, std::string_view bytes) {
    // Start of the stretch not yet appended. For a, tab, b the tab at 1 appends "a" and the escape
    // and moves this to 2; the last append adds "b".
    std::size_t plain = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Comparing single bytes is enough: in UTF-8 every byte of a multi-byte character is 0x80
        // or above and so matches none of these.
        const char* escape = c == '\\'   ? "\\\\"
                             : c == '\t' ? "\\t"
                             : c == '\n' ? "\\n"
                             : c == '\r' ? "\\r"
                                         : nullptr;
        if (!escape)
            continue;
        out.append(bytes.substr(plain, i - plain));
        out += escape;
        plain = i + 1;
    }
    out.append(bytes.substr(plain));
}

std::string unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        switch (c) {
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'v':
            out += '\v';
            break;
        default:
            if (c >= '0' && c <= '7') { // \ooo, which the server sends for no text of ours
                // Up to two more digits follow: \101 goes 1, 8, 65, which is 'A'.
                int value = c - '0';
                for (int n = 0;
                     n < 2 && i + 1 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7';
                     ++n)
                    value = value * 8 + (field[++i] - '0');
                out += char(value);
            } else {
                out += c; // \\ and any other escaped byte stand for themselves
            }
        }
    }
    return out;
}

} // namespace copytext
