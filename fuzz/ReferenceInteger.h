#pragma once

// The integer rule written the plain way, as a reference for the fuzz
// targets: trim the allowed white space, take one sign, demand digits only,
// and compare the digits with the range's bounds as text.

#include <cstdint>
#include <optional>
#include <string>

namespace {

bool isRuleBlank(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == U'\v' || c == U'\f';
}

std::optional<int32_t> referenceInteger(std::u32string text) {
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

} // namespace
