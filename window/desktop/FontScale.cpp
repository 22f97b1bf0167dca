/*
 * Turns a font's metrics into a factor for each axis, widens the horizontal one until button
 * captions fit, and applies both to unscaled rectangles and sizes.
 */
#include "FontScale.h"

#include <QFontMetricsF>
#include <QPushButton>
#include <QStyle>
#include <cmath>

namespace {

constexpr double cellWidth = 6.0;
constexpr double cellHeight = 13.0;

int scaled(int value, double factor) { return int(std::lround(value * factor)); }

} // namespace

// QRect's corners are inclusive, hence the -1. With x = 1.5, left 10 and width 75 give the edges
// 15 and 128, a width of 113, and a neighbour that starts at 85 lands on 128 too.
QRect LayoutScale::operator()(const QRect& r) const {
    const int left = scaled(r.left(), x);
    const int top = scaled(r.top(), y);
    return QRect(QPoint(left, top),
                 QPoint(scaled(r.left() + r.width(), x) - 1, scaled(r.top() + r.height(), y) - 1));
}

QSize LayoutScale::operator()(const QSize& s) const {
    return QSize(scaled(s.width(), x), scaled(s.height(), y));
}

LayoutScale scaleForFont(const QFont& font) {
    const QFontMetricsF metrics(font);
    return {metrics.averageCharWidth() / cellWidth, metrics.height() / cellHeight};
}

int captionWidth(const QPushButton& button, const QFont& font) {
    const int margin = button.style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button);
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(button.text()))) + 2 * margin;
}

LayoutScale fittingCaptions(LayoutScale scale, const QFont& font,
                            const QList<QPushButton*>& buttons) {
    for (const QPushButton* button : buttons) {
        // A button without a width has no ratio to grow by, and would divide by zero.
        const QRect layout = button->geometry();
        if (layout.width() <= 0)
            continue;
        const int needed = captionWidth(*button, font);
        // A caption that needs 100 pixels in a layout width of 75 raises the factor to at least
        // 1.333.
        scale.x = std::max(scale.x, double(needed) / layout.width());
        // Rounding the edges may lose a pixel: grow until it does not.
        while (scale(layout).width() < needed)
            scale.x += 0.5 / layout.width();
    }
    return scale;
}
