#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <string>
#include <string_view>

// Converts between UI text and one narrow code page through glibc's iconv,
// with direct paths for UTF-8 and for Windows-1251, which goes through the
// file reader's own table (FileText.h) and gives what iconv gives, byte for
// byte: every painted, sorted or filtered cell converts a field, and iconv
// costs far more per call than the conversion itself. Conversions never
// fail: a character the code page lacks is written as "?", and bytes that
// do not decode read as U+FFFD.
class NarrowCodec {
public:
    // Iconv always asks iconv, even for Windows-1251: the reference the
    // table is held to.
    enum class Engine { Fastest, Iconv };

    explicit NarrowCodec(std::string codePage, Engine engine = Engine::Fastest);

    const std::string& codePage() const { return codePage_; }
    bool isUtf8() const { return utf8_; }
    // Whether the conversions go through the Windows-1251 table.
    bool usesTable() const { return table_; }

    // Stops at the first NUL character.
    std::string encode(QStringView text) const;
    // Stops at the first zero byte.
    QString decode(std::string_view bytes) const;

    // encode of the text that `utf8` decodes to, for bytes that pass
    // textbridge::isRoundTripUtf8, without UI text in between where the
    // code page allows (UTF-8 and the Windows-1251 table).
    std::string encodeUtf8(std::string_view utf8) const;
    // Whether encodeUtf8 takes the bytes straight, without UI text.
    bool encodesUtf8Directly() const { return utf8_ || table_; }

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
    bool table_;
};

bool isUtf8CodePageName(std::string_view name);
// Whether iconv's name `name` is Windows-1251 ("CP1251", "windows-1251").
bool isWindows1251CodePageName(std::string_view name);
