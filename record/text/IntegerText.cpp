/*
 * Reads a decimal integer from UTF-16 or narrow text through one template, so both overloads
 * follow the same rule. The scan runs once from left to right and gives nothing at the first
 * misfit.
 */
#include "IntegerText.h"

#include <limits>

namespace {

template <class Char> bool isBlank(Char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

template <class Char> std::optional<int32_t> parse(const Char* p, const Char* end) {
    while (p != end && isBlank(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const Char* digits = p;
    // The magnitude stops growing past 2^31, so a thousand digits cannot overflow.
    int64_t value = 0;
    // One more than the maximum, because the sign is applied only after the loop: 2147483648
    // passes here, then is accepted when negated and refused by the last range test when positive.
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    while (p != end && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > limit)
            return std::nullopt;
        ++p;
    }
    if (p == digits)
        return std::nullopt;
    while (p != end && isBlank(*p))
        ++p;
    if (p != end)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

} // namespace

std::optional<int32_t> parseInteger(QStringView text) {
    return parse(text.utf16(), text.utf16() + text.size());
}

std::optional<int32_t> parseInteger(std::string_view text) {
    return parse(text.data(), text.data() + text.size());
}
