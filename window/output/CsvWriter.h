#pragma once

#include <QByteArray>
#include <QString>

class OutputTable;
class QIODevice;
struct WorkControl;

// CSV as Russian-locale spreadsheets open it: UTF-8 with a byte-order mark,
// fields separated by ";", lines ended by CR LF, the column captions first.
// A field that holds a quote, a ";" or a line break is quoted, its quotes
// doubled (RFC 4180). A text that begins with =, +, -, @, a tab or a
// carriage return gets a leading apostrophe, so that a spreadsheet shows it
// as text instead of running it as a formula; integers stay numbers.

// The field as it stands in the file.
QByteArray csvField(const QString& text);

// Writes the table to `device`. Throws std::runtime_error when a write
// fails, WorkCancelled when `control` cancels.
void writeCsv(QIODevice& device, const OutputTable& table, const WorkControl* control = nullptr);

// Writes the table to the file `path`, replacing it only once every byte is
// written: a cancelled or failed export leaves the file as it was (or no
// file). Throws as writeCsv does, and std::runtime_error when the file
// cannot be made.
void exportCsv(const QString& path, const OutputTable& table, const WorkControl* control = nullptr);
