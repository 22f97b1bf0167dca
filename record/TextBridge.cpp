#include "TextBridge.h"

#include "NarrowCodec.h"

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
    const std::string name = codeset ? codeset : "";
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

std::string toNarrow(QStringView text) { return processCodec().encode(text); }

} // namespace textbridge

QString CharToSysString(const char* ch) {
    if (!ch)
        return {};
    return processCodec().decode(ch);
}

std::string SysStringToChar(const QString& string) { return textbridge::toNarrow(string); }
