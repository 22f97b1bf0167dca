#pragma once

#include <QString>
#include <QStringView>
#include <string>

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

// The narrow code page's name as iconv knows it, e.g. "UTF-8" or "CP1251".
// Fixed at the first call of any conversion for the rest of the run.
std::string narrowCodePage();

// Fixes the narrow code page before the first conversion; false when it was
// already fixed (the call then changes nothing). For tests and tools that
// must not depend on the locale they run under.
bool fixNarrowCodePage(const std::string& codePage);

// The code page that the process's current LC_CTYPE names, with the plain
// ASCII of the C and POSIX locales read as UTF-8.
std::string codePageOfCurrentLocale();

} // namespace textbridge
