#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// The summary chart's axes as a person draws them: the value axis in round
// steps of 1, 2 or 5 × 10ⁿ from 0 to the first step at or above the largest
// bar, each label a whole number with its thousands set apart by a thin
// space; the category labels whole, wrapped at their words.

struct RoundAxis {
    std::int64_t step = 1;
    std::int64_t top = 1; // a whole number of steps, at least the largest value
    std::vector<std::int64_t> ticks() const;
};

// About `wantedSteps` steps (never fewer than 2 nor more than twice as many)
// up to `largest`; a largest value of 0 or less gives one step of 1.
RoundAxis roundAxis(double largest, int wantedSteps = 5);

// 1234567 as «1 234 567» with thin spaces (U+2009), a minus as «−».
QString thinGrouped(std::int64_t value);

// The text in lines of at most `lineLength` characters, broken at spaces;
// a longer word keeps a line of its own.
QString wrappedLabel(const QString& text, int lineLength);
