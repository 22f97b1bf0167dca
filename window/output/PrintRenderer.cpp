/*
 * Paints an OutputTable across the pages of a paged device and works out how many rows and pages
 * that takes. printTable begins the painter, has printLayout settle the column widths, caption
 * height and rows per page once, and then paints heading, captions, rows and page number on each
 * page from that one layout. Sizes start as points and become device pixels through
 * Geometry::unit, and text is measured with fonts bound to the device it is drawn on, so that
 * measured and painted sizes agree. The paint functions share one PageFrame and one QPainter,
 * whose current font carries over from step to step.
 */
#include "PrintRenderer.h"

#include "OutputTable.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Sizes in points of the page, so that a print looks alike on any printer
// and in a PDF.
constexpr qreal bodyPoints = 8;
constexpr qreal titlePoints = 12;
constexpr qreal cellPadding = 2;
// Rows measured to share the width between the columns: enough to see
// what the cells hold, without reading a million of them.
constexpr int measuredRows = 200;

struct Geometry {
    qreal unit = 1; // device pixels per point
    QRectF page;    // the printable area, in device pixels
    qreal headingHeight = 0;
    // Left at 0 by geometryOf, since it depends on the column widths; printTable fills it in from
    // the layout.
    qreal captionHeight = 0;
    qreal rowHeight = 0;
    qreal footHeight = 0;
};

QFont bodyFont(QPaintDevice& device) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(bodyPoints);
    // Binding the font to the device makes its point size resolve at the device's resolution
    // rather than the screen's.
    return QFont(font, &device);
}

QFont titleFont(QPaintDevice& device) {
    QFont font = bodyFont(device);
    font.setPointSizeF(titlePoints);
    font.setBold(true);
    return font;
}

Geometry geometryOf(QPagedPaintDevice& device) {
    Geometry g;
    // A point is 1/72 inch, so at 600 dpi the unit is 8.33 and the 2 points of cellPadding come to
    // 16.7 pixels.
    g.unit = device.logicalDpiY() / 72.0;
    g.page = QRectF(0, 0, device.width(), device.height());
    const QFontMetricsF body(bodyFont(device), &device);
    const QFontMetricsF title(titleFont(device), &device);
    g.rowHeight = body.height() + 2 * cellPadding * g.unit;
    // One title line and two body lines, for the date and the filter, plus 4 points of space. The
    // filter's line is counted even when no filter is set, so the captions start at the same
    // height either way.
    g.headingHeight = title.height() + 2 * body.height() + 4 * g.unit;
    g.footHeight = body.height() + 4 * g.unit;
    return g;
}

QFont captionFont(QPaintDevice& device) {
    QFont font = bodyFont(device);
    font.setBold(true);
    return font;
}

// The widest word of a caption, which no wrapping can break.
qreal longestWord(const QFontMetricsF& metrics, const QString& caption) {
    qreal widest = 0;
    for (const QString& word : caption.split(u' ', Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

// Measures the width each column would like, then scales these to `total`, the page's width. With
// a total of 1000 and wishes of 1500, 400 and 100, the plain shares are 750, 200 and 50; if the
// third column needs at least 80, it gets 80 and the others are scaled by 920 / 1900, to about 726
// and 194.
std::vector<qreal> columnWidths(QPagedPaintDevice& device, const OutputTable& table, qreal total,
                                qreal pad) {
    const QFontMetricsF body(bodyFont(device), &device);
    const QFontMetricsF caption(captionFont(device), &device);
    const std::size_t columns = std::size_t(table.columnCount());
    std::vector<qreal> widths(columns);
    std::vector<qreal> least(columns);
    qreal sum = 0;
    for (int column = 0; column < table.columnCount(); ++column) {
        const auto c = std::size_t(column);
        least[c] = longestWord(caption, table.caption(column)) + 2 * pad + 1;
        // A caption may wrap onto two lines, so half of it sets the width.
        qreal width = caption.horizontalAdvance(table.caption(column)) / 2;
        for (int row = 0; row < std::min(table.rowCount(), measuredRows); ++row)
            width = std::max(width, body.horizontalAdvance(table.text(row, column)));
        widths[c] = std::max(width + body.averageCharWidth() * 2, least[c]);
        sum += widths[c];
    }
    // Each width is at least its column's positive minimum, so the sum is 0 only for a table
    // without columns, and the list returned is empty.
    if (sum <= 0)
        return widths;
    // Shared out by what each needs; a column that would fall below its
    // caption's longest word keeps that, and the others share the rest.
    qreal fixed = 0;
    qreal flexible = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        if (widths[c] * total / sum < least[c])
            fixed += least[c];
        else
            flexible += widths[c];
    }
    // If all columns keep their minimum, `flexible` is 0 and must not be divided by; if the
    // minimums alone exceed the page, the clamp keeps the scale from turning negative.
    const qreal scale = flexible > 0 ? std::max<qreal>(0, total - fixed) / flexible : 0;
    // Repeats the test of the loop above on the still unscaled widths[c], so that exactly the
    // columns counted in `fixed` get their minimum. If the two conditions differ, the widths no
    // longer add up to `total`.
    for (std::size_t c = 0; c < columns; ++c)
        widths[c] = widths[c] * total / sum < least[c] ? least[c] : widths[c] * scale;
    return widths;
}

qreal captionHeight(QPagedPaintDevice& device, const OutputTable& table,
                    const std::vector<qreal>& widths, qreal pad) {
    const QFontMetricsF caption(captionFont(device), &device);
    // One line is the least height, also when the captions are empty.
    qreal tallest = caption.height();
    for (int column = 0; column < table.columnCount(); ++column) {
        const qreal width = widths[std::size_t(column)] - 2 * pad;
        // Wraps with the same font, inner width and flags as paintCaptions, so the height found
        // here is the height the drawing takes. The 1e6 only leaves the height unbounded.
        const QRectF needed = caption.boundingRect(
            QRectF(0, 0, width, 1e6), Qt::AlignCenter | Qt::TextWordWrap, table.caption(column));
        tallest = std::max(tallest, needed.height());
    }
    return std::ceil(tallest + 2 * pad);
}

// What every part of a page is painted with.
struct PageFrame {
    // These are references to printTable's arguments and locals, so a frame must not outlive that
    // call.
    QPainter& painter;
    QPagedPaintDevice& device;
    const OutputTable& table;
    const Geometry& g;
    std::vector<qreal> widths;
    QFont body;
    QFont bold;
    // In device pixels, already multiplied by Geometry::unit.
    qreal pad;
};

// The caption, the date and the count, and the filter when one is set.
void paintHeading(const PageFrame& f, const PrintHeading& heading, const QString& dateLine) {
    // Moves down by the same line heights that geometryOf adds up for headingHeight, so the three
    // lines end above the captions.
    qreal y = 0;
    f.painter.setFont(titleFont(f.device));
    const QFontMetricsF titleMetrics(f.painter.font(), &f.device);
    f.painter.drawText(QRectF(0, y, f.g.page.width(), titleMetrics.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, heading.title);
    y += titleMetrics.height();
    f.painter.setFont(f.body);
    const QFontMetricsF bodyMetrics(f.body, &f.device);
    f.painter.drawText(QRectF(0, y, f.g.page.width(), bodyMetrics.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, dateLine);
    y += bodyMetrics.height();
    if (!heading.filter.isEmpty())
        f.painter.drawText(QRectF(0, y, f.g.page.width(), bodyMetrics.height()),
                           Qt::AlignLeft | Qt::AlignVCenter,
                           QStringLiteral("Фильтр: «%1»").arg(heading.filter));
}

// The captions on every page, so that each page reads alone.
void paintCaptions(const PageFrame& f, qreal y) {
    f.painter.setFont(f.bold);
    qreal x = 0;
    for (int column = 0; column < f.table.columnCount(); ++column) {
        const QRectF cell(x, y, f.widths[std::size_t(column)], f.g.captionHeight);
        // Filled before the outline is drawn, or the fill would paint over it.
        f.painter.fillRect(cell, QColor(230, 230, 230));
        f.painter.drawRect(cell);
        f.painter.drawText(cell.adjusted(f.pad, f.pad, -f.pad, -f.pad),
                           Qt::AlignCenter | Qt::TextWordWrap, f.table.caption(column));
        x += f.widths[std::size_t(column)];
    }
}

// The rows `first` to `last` - 1 from `y` down; a cell too long for its
// column is cut with «…».
void paintRows(const PageFrame& f, int first, int last, qreal y) {
    // Set even when there are no rows to paint: paintCaptions leaves the bold font on the painter,
    // and paintPageNumber draws with the font left here.
    f.painter.setFont(f.body);
    const QFontMetricsF bodyMetrics(f.body, &f.device);
    for (int row = first; row < last; ++row) {
        qreal x = 0;
        for (int column = 0; column < f.table.columnCount(); ++column) {
            const qreal width = f.widths[std::size_t(column)];
            const QRectF cell(x, y, width, f.g.rowHeight);
            f.painter.drawRect(cell);
            const QString text = bodyMetrics.elidedText(f.table.text(row, column), Qt::ElideRight,
                                                        width - 2 * f.pad);
            const Qt::AlignmentFlag side =
                f.table.kind(column) == FieldKind::Integer ? Qt::AlignRight : Qt::AlignLeft;
            // Padding comes off at the sides only, which leaves the width the text was cut to;
            // rowHeight already holds the space above and below.
            f.painter.drawText(cell.adjusted(f.pad, 0, -f.pad, 0),
                               static_cast<int>(side | Qt::AlignVCenter), text);
            x += width;
        }
        y += f.g.rowHeight;
    }
}

void paintPageNumber(const PageFrame& f, int page, int pageCount) {
    // `page` counts from 0, the printed number from 1. The strip at the bottom is the footHeight
    // that printLayout keeps free of rows.
    f.painter.drawText(
        QRectF(0, f.g.page.height() - f.g.footHeight, f.g.page.width(), f.g.footHeight),
        Qt::AlignRight | Qt::AlignBottom,
        QStringLiteral("Страница %1 из %2").arg(page + 1).arg(pageCount));
}

} // namespace

PrintLayout printLayout(QPagedPaintDevice& device, const OutputTable& table) {
    const Geometry g = geometryOf(device);
    PrintLayout layout;
    const qreal pad = cellPadding * g.unit;
    const std::vector<qreal> widths = columnWidths(device, table, g.page.width(), pad);
    layout.columnWidths.assign(widths.begin(), widths.end());
    layout.captionHeight = captionHeight(device, table, widths, pad);
    const qreal rowsArea = g.page.height() - g.headingHeight - layout.captionHeight - g.footHeight;
    // Whole rows only: 1000 pixels with rows of 30 hold 33. The minimum of one also keeps the page
    // count below from dividing by zero.
    layout.rowsPerPage = std::max(1, int(std::floor(rowsArea / g.rowHeight)));
    // Rounds up: 100 rows at 33 a page make (100 + 32) / 33 = 4 pages. An empty table still gets
    // one page.
    layout.pageCount =
        std::max(1, (table.rowCount() + layout.rowsPerPage - 1) / layout.rowsPerPage);
    return layout;
}

bool printTable(QPagedPaintDevice& device, const OutputTable& table, const PrintHeading& heading) {
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    Geometry g = geometryOf(device);
    const PrintLayout layout = printLayout(device, table);
    g.captionHeight = layout.captionHeight;
    const PageFrame frame{
        painter,
        device,
        table,
        g,
        std::vector<qreal>(layout.columnWidths.begin(), layout.columnWidths.end()),
        bodyFont(device),
        captionFont(device),
        cellPadding * g.unit};
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QString dateLine = QStringLiteral("Дата: %1, записей: %2")
                                 .arg(russian.toString(heading.date, QLocale::LongFormat),
                                      russian.toString(table.rowCount()));
    for (int page = 0; page < layout.pageCount; ++page) {
        // Beginning the painter opened the first page, so a new one is asked for only from the
        // second on.
        if (page > 0)
            device.newPage();
        paintHeading(frame, heading, dateLine);
        paintCaptions(frame, g.headingHeight);
        const int first = page * layout.rowsPerPage;
        // The last page may be short: with 100 rows at 33 a page, the fourth runs from row 99 to
        // 100.
        const int last = std::min(table.rowCount(), first + layout.rowsPerPage);
        paintRows(frame, first, last, g.headingHeight + g.captionHeight);
        paintPageNumber(frame, page, layout.pageCount);
    }
    return painter.end();
}

// Call this before printLayout or printTable: the margins reduce the width and height the device
// reports, from which column widths and rows per page follow. A4 on its side less 12 mm at each
// edge leaves 273 by 186 mm.
void preparePrinter(QPrinter& printer) {
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
}
