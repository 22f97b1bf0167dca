#pragma once

#include <QList>
#include <QRect>
#include <QSize>

class QFont;
class QPushButton;

// The window's positions and sizes are those of a font whose average
// character cell is 6 × 13 pixels. With the desktop's font the whole layout
// scales by the ratio of that font's cell to 6 × 13, each axis on its own:
// vertically by QFontMetricsF::height over 13, horizontally by
// averageCharWidth over 6. Cyrillic captions are wider than that average
// suggests, so the horizontal factor grows further, just enough for every
// button's caption to fit the button's scaled width.
struct LayoutScale {
    double x = 1.0;
    double y = 1.0;

    // Each edge scaled on its own, so that controls side by side stay so.
    QRect operator()(const QRect& r) const;
    QSize operator()(const QSize& s) const;
};

LayoutScale scaleForFont(const QFont& font);

// `scale`, its horizontal factor grown until every caption of `buttons`,
// with the style's margins, fits the button's width as `scale` makes it.
// The buttons' geometry is the layout's own, not yet scaled.
LayoutScale fittingCaptions(LayoutScale scale, const QFont& font,
                            const QList<QPushButton*>& buttons);

// The width a button needs for its caption in `font`.
int captionWidth(const QPushButton& button, const QFont& font);
