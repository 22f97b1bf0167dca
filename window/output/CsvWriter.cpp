#include "CsvWriter.h"

#include "OutputTable.h"

#include <QSaveFile>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr qsizetype flushBytes = 1 << 20;

void flush(QIODevice& device, QByteArray& pending) {
    if (device.write(pending) != pending.size())
        throw std::runtime_error(
            QStringLiteral("Не удалось записать файл: %1").arg(device.errorString()).toStdString());
    pending.clear();
}

// Whether a spreadsheet opening the file would read a text beginning so as
// a formula: =, + , - and @ start one, and a tab or carriage return before
// them is skipped by some readers.
bool startsLikeAFormula(std::string_view bytes) {
    return !bytes.empty() &&
           std::string_view("=+-@\t\r").find(bytes.front()) != std::string_view::npos;
}

// The UTF-8 `bytes` as a field of the file, appended to `out`. A text that
// looks like a formula gets a leading apostrophe, the spreadsheets' mark for
// a text, so that a record's text never runs as a formula where the export
// is opened; numbers are written elsewhere and never get one.
void appendCsvField(QByteArray& out, std::string_view bytes) {
    const bool formula = startsLikeAFormula(bytes);
    if (bytes.find_first_of("\";\n\r") == std::string_view::npos) {
        if (formula)
            out += '\'';
        out.append(bytes.data(), qsizetype(bytes.size()));
        return;
    }
    out += '"';
    if (formula)
        out += '\'';
    for (const char c : bytes) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

QByteArray csvField(const QString& text) {
    QByteArray field;
    appendCsvField(field, text.toUtf8().toStdString());
    return field;
}

void writeCsv(QIODevice& device, const OutputTable& table, const WorkControl* control) {
    QByteArray pending("\xEF\xBB\xBF");
    pending.reserve(flushBytes + 4096);
    const int columns = table.columnCount();
    for (int column = 0; column < columns; ++column) {
        if (column > 0)
            pending += ';';
        pending += csvField(table.caption(column));
    }
    pending += "\r\n";
    std::vector<bool> integer(static_cast<std::size_t>(columns));
    for (int column = 0; column < columns; ++column)
        integer[std::size_t(column)] = table.kind(column) == FieldKind::Integer;
    std::string scratch;
    RowProgress progress(control, table.rowCount());
    for (int row = 0; row < table.rowCount(); ++row) {
        progress.at(row);
        for (int column = 0; column < columns; ++column) {
            if (column > 0)
                pending += ';';
            // An integer never needs quoting; a text is tested.
            if (integer[std::size_t(column)])
                pending += QByteArray::number(table.integer(row, column));
            else
                appendCsvField(pending, table.utf8(row, column, scratch));
        }
        pending += "\r\n";
        if (pending.size() >= flushBytes)
            flush(device, pending);
    }
    flush(device, pending);
    progress.done();
}

void exportCsv(const QString& path, const OutputTable& table, const WorkControl* control) {
    // QSaveFile writes beside the file and renames only on commit; going
    // out of scope uncommitted, by a cancel or a throw, removes what it wrote.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("Не удалось создать файл «%1»: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    writeCsv(file, table, control);
    if (!file.commit())
        throw std::runtime_error(QStringLiteral("Не удалось записать файл «%1»: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
}
