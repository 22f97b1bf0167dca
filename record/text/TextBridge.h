#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <string>
#include <string_view>

// The one place where narrow text (the bytes a record's text fields hold, in
// the process's narrow code page) and UI text (Unicode, as the window and the
// category files carry it) meet.

// Decodes the bytes of `ch` up to its first zero byte; a null pointer gives
// the empty text.
QString CharToSysString(const char* ch);

// Encodes `string` in the narrow code page. A character the code page lacks
// becomes "?", and a NUL character ends the narrow text. Never fails.
std::string SysStringToChar(const QString& string);

namespace textbridge {

// SysStringToChar for a view, without materialising a QString first.
std::string toNarrow(QStringView text);

// toNarrow of the text that `utf8` decodes to, for bytes that pass
// isRoundTripUtf8: the load reads the lines the program writes this way,
// without UI text in between when narrowTakesUtf8 allows.
std::string utf8ToNarrow(std::string_view utf8);

// Whether utf8ToNarrow converts the bytes straight (under UTF-8, which
// copies them, and Windows-1251); otherwise it goes through UI text, and
// decoding a whole run of lines first costs less. Fixes the code page.
bool narrowTakesUtf8();

// The first character of `text` that the narrow code page cannot hold, so
// that SysStringToChar would write "?" for it (or drop it); an unpaired
// surrogate counts as such, whatever the code page. Callers that must not
// change what the operator typed refuse the text instead of converting it.
std::optional<char32_t> firstUnrepresentable(QStringView text);

// The narrow code page's name as iconv knows it, e.g. "UTF-8" or "CP1251".
// Fixed at the first call of any conversion for the rest of the run.
std::string narrowCodePage();

// Whether the narrow code page is UTF-8, so that narrow text and the UTF-8
// of UI text are the same bytes. Fast paths rely on it to skip the
// conversions; like narrowCodePage, it fixes the code page.
bool narrowIsUtf8();

// Whether `bytes` are UTF-8 that decodes to UI text and encodes back to the
// very same bytes: well-formed (no overlong forms, surrogates or values past
// U+10FFFF), not starting with a byte-order mark (which the decoders drop),
// and, to stay clear of any decoder's special cases, without noncharacters.
// Anything else takes the slow way through UI text.
bool isRoundTripUtf8(std::string_view bytes);
// isRoundTripUtf8 without the rule of the mark: whether each character of
// `bytes` survives the round trip. Since no character holds an ASCII byte,
// bytes cut at ASCII separators pass as their pieces each pass.
bool charactersRoundTrip(std::string_view bytes);

// Fixes the narrow code page before the first conversion; false when it was
// already fixed (the call then changes nothing). For tests and tools that
// must not depend on the locale they run under.
bool fixNarrowCodePage(const std::string& codePage);

// The code page that the process's current LC_CTYPE names, with the plain
// ASCII of the C and POSIX locales read as UTF-8.
std::string codePageOfCurrentLocale();

} // namespace textbridge
