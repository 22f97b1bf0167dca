#pragma once

#include <QDate>
#include <QString>
#include <vector>

class OutputTable;
class QPagedPaintDevice;
class QPrinter;

// What a print says above the records.
struct PrintHeading {
    QString title;  // the category's caption
    QDate date;     // the day printed
    QString filter; // the view's filter text; empty when none is set
};

// How the records fall on the pages of a device.
struct PrintLayout {
    int rowsPerPage = 1;
    int pageCount = 1; // at least one, also for no records
    // In device pixels: each column's width, and the captions' row, tall
    // enough for the longest caption wrapped at its column's width.
    std::vector<double> columnWidths;
    double captionHeight = 0;
};

PrintLayout printLayout(QPagedPaintDevice& device, const OutputTable& table);

// Paints the table on the device's pages: on each the heading (the caption
// and the date, and the filter text when one is set), the column captions,
// the page's rows and «Страница N из M» at the foot. Columns share the
// page's width by the length of their captions and cells; a cell too long
// for its column is cut with «…». Returns false when the device cannot be
// painted on.
bool printTable(QPagedPaintDevice& device, const OutputTable& table, const PrintHeading& heading);

// Sets the printer up as a print of the records starts: landscape A4.
void preparePrinter(QPrinter& printer);
