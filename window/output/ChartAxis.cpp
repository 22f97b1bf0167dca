/*
 * Computes round steps for a chart's value axis and prepares label texts. roundAxis picks a step
 * and a top that is a whole multiple of it, so the ticks, walked from 0, end exactly on the top.
 */
#include "ChartAxis.h"

#include <algorithm>
#include <cmath>

std::vector<std::int64_t> RoundAxis::ticks() const {
    std::vector<std::int64_t> values;
    for (std::int64_t value = 0; value <= top; value += step)
        values.push_back(value);
    return values;
}

RoundAxis roundAxis(double largest, int wantedSteps) {
    // Written as a negation so that NaN is caught too, before it reaches the logarithm.
    if (!(largest > 0))
        return {1, 1};
    wantedSteps = std::max(2, wantedSteps);
    const double rough = largest / wantedSteps;
    // For 1234 in 5 steps, rough is 246.8 and magnitude 100; 100 and 200 are too small, 500 fits,
    // and the top becomes 3 × 500 = 1500.
    double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    std::int64_t step = 1;
    for (;;) {
        bool found = false;
        for (const double factor : {1.0, 2.0, 5.0}) {
            // Never below 1, since ticks are whole numbers: a largest value of 3 gets steps of 1,
            // not 0.6.
            const double candidate = std::max(1.0, factor * magnitude);
            if (std::ceil(largest / candidate) <= 2.0 * wantedSteps && candidate >= rough) {
                step = std::int64_t(std::llround(candidate));
                found = true;
                break;
            }
        }
        if (found)
            break;
        // Needed when rough exceeds 5 × magnitude: for 40 in 5 steps rough is 8, and the next
        // round finds 10.
        magnitude *= 10;
    }
    const auto steps = std::int64_t(std::ceil(largest / double(step)));
    return {step, std::max<std::int64_t>(1, steps) * step};
}

QString thinGrouped(std::int64_t value) {
    QString digits = QString::number(value < 0 ? -value : value);
    // Works from the right, so an insertion never shifts the places still to come.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u'\u2009');
    return value < 0 ? QStringLiteral("−") + digits : digits;
}

QString wrappedLabel(const QString& text, int lineLength) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 counts the space that would join the word to the line.
        if (!line.isEmpty() && line.size() + 1 + word.size() > lineLength) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        lines << line;
    return lines.join(u'\n');
}
