#pragma once

#include <QString>

class OutputTable;
class QMimeData;
struct WorkControl;

// What a copy puts on the clipboard: the column captions as the first line,
// then one line per row, as tab-separated text and as an HTML table, which
// office programs paste one cell per field, integers as numbers.
struct ClipboardTexts {
    QString text;
    QString html;
};

// Throws WorkCancelled when `control` cancels.
ClipboardTexts clipboardTexts(const OutputTable& table, const WorkControl* control = nullptr);

// The clipboard's data for `texts`: text/plain and text/html.
QMimeData* clipboardData(const ClipboardTexts& texts);
