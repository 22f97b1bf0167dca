// The integer rule of the category files and the entry grid against a
// reference written the plain way: trim the allowed white space, take one
// sign, demand digits only, and compare the digits with the range's bounds
// as text. Both overloads of parseInteger are checked, the UTF-16 one with
// the input widened byte by byte and with the input read as code units.

#include "FuzzSupport.h"

#include "IntegerText.h"

#include <QString>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool isRuleBlank(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == U'\v' || c == U'\f';
}

std::optional<int32_t> reference(std::u32string text) {
    while (!text.empty() && isRuleBlank(text.front()))
        text.erase(0, 1);
    while (!text.empty() && isRuleBlank(text.back()))
        text.pop_back();
    bool negative = false;
    if (!text.empty() && (text.front() == U'+' || text.front() == U'-')) {
        negative = text.front() == U'-';
        text.erase(0, 1);
    }
    if (text.empty())
        return std::nullopt;
    std::string digits;
    for (char32_t c : text) {
        if (c < U'0' || c > U'9')
            return std::nullopt;
        digits += static_cast<char>(c);
    }
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    digits = firstSignificant == std::string::npos ? "0" : digits.substr(firstSignificant);
    const std::string bound = negative ? "2147483648" : "2147483647";
    if (digits.size() > bound.size() || (digits.size() == bound.size() && digits > bound))
        return std::nullopt;
    const long long magnitude = std::stoll(digits);
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::string show(std::optional<int32_t> v) { return v ? std::to_string(*v) : "nothing"; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Bytes as they are, and the same bytes widened to UTF-16 one by one.
    std::u32string widened;
    for (unsigned char c : bytes)
        widened += char32_t(c);
    const auto expected = reference(widened);
    const auto narrow = parseInteger(bytes);
    FUZZ_CHECK(narrow == expected, "bytes: %s, reference %s", show(narrow).c_str(),
               show(expected).c_str());
    const QString latin1 = QString::fromLatin1(bytes.data(), qsizetype(size));
    const auto wide = parseInteger(QStringView(latin1));
    FUZZ_CHECK(wide == expected, "widened: %s, reference %s", show(wide).c_str(),
               show(expected).c_str());

    // The input read as UTF-16 code units, so that characters above U+00FF
    // whose low byte is a digit or a blank are tried too.
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size / 2 * 2);
    std::u32string unitText;
    for (QChar c : units)
        unitText += char32_t(c.unicode());
    const auto unitsExpected = reference(unitText);
    const auto unitsResult = parseInteger(QStringView(units));
    FUZZ_CHECK(unitsResult == unitsExpected, "units: %s, reference %s", show(unitsResult).c_str(),
               show(unitsExpected).c_str());
    return 0;
}
