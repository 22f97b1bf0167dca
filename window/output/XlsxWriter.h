#pragma once

#include <QString>

class OutputTable;
struct WorkControl;

// Writes the table to the XLSX file `path` through libxlsxwriter: one sheet
// named after the category, the column captions bold in a frozen first row,
// integer columns as numbers, each column as wide as its longest cell among
// the first rows and rows spread over the rest. The file is written beside
// `path` under another name and renamed over it only once complete, so that
// a cancelled or failed export leaves the file as it was (or no file).
// Throws std::runtime_error when the file cannot be written, WorkCancelled
// when `control` cancels.
void exportXlsx(const QString& path, const OutputTable& table,
                const WorkControl* control = nullptr);
