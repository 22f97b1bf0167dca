#pragma once

// The records that the sort and filter cases of the view and of its model
// share. Each record's cost is its queue position, so that a row tells which
// record it shows; the other columns hold what the cases sort and filter by:
// letters whose order differs between bytes and the alphabet (ё, capitals),
// equal delivery times, and marks equal but for their case.

#include "Objects.h"

#include <cstdint>
#include <iterator>

namespace sortrows {

struct Row {
    const char* color;
    int32_t deliverytime;
    const char* mark;
};

inline const Row rows[] = {
    {"жук", 5, "Bosch"},       // 0
    {"ёж", -3, "Indesit"},     // 1
    {"Яблоко", 100, "Атлант"}, // 2
    {"дом", -3, "атлант"},     // 3
    {"енот", 0, "Bosch"},      // 4
    {"арбуз", -20, "Indesit"}, // 5
    {"ёж", 7, "ЁЛКА"},         // 6
};
inline constexpr std::size_t rowCount = std::size(rows);

inline constexpr int costColumn = 0;
inline constexpr int colorColumn = 2;
inline constexpr int deliverytimeColumn = 8;

inline Delivery delivery(int32_t id, const Row& row) {
    return Delivery(id, 1, row.color, "Холодильник", row.mark, 1, 1, 1, row.deliverytime);
}

} // namespace sortrows
