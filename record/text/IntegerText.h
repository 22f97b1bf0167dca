#pragma once

#include <QStringView>
#include <cstdint>
#include <optional>
#include <string_view>

// The one integer rule of the system, shared by the category files and the
// entry grid: optional white space (space, tab, CR, LF, vertical tab, form
// feed), at most one sign, one or more ASCII digits, optional white space,
// and a value within the signed 32-bit range. Anything else gives nothing.
std::optional<int32_t> parseInteger(QStringView text);
std::optional<int32_t> parseInteger(std::string_view text);
