#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <string>
#include <string_view>

// Converts between UI text and one narrow code page through glibc's iconv,
// with a direct path for UTF-8. Conversions never fail: a character the code
// page lacks is written as "?", and bytes that do not decode read as U+FFFD.
class NarrowCodec {
public:
    explicit NarrowCodec(std::string codePage);

    const std::string& codePage() const { return codePage_; }
    bool isUtf8() const { return utf8_; }

    // Stops at the first NUL character.
    std::string encode(QStringView text) const;
    // Stops at the first zero byte.
    QString decode(std::string_view bytes) const;

    // The first character of `text` that encode would not keep: one the code
    // page lacks (encode writes "?" for it, or iconv would drop it), or an
    // unpaired surrogate, which is no character at all and is returned as
    // it stands. The NUL character, which ends the narrow text, is not
    // looked at here; nor is ASCII, which every code page the locales name
    // holds.
    std::optional<char32_t> firstUnrepresentable(QStringView text) const;

private:
    std::string codePage_;
    bool utf8_;
};

bool isUtf8CodePageName(std::string_view name);
