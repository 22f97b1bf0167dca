#include "CsvWriter.h"

#include "OutputTable.h"

#include <QSaveFile>
#include <stdexcept>

namespace {

constexpr qsizetype flushBytes = 1 << 20;

void flush(QIODevice& device, QByteArray& pending) {
    if (device.write(pending) != pending.size())
        throw std::runtime_error(
            QStringLiteral("Не удалось записать файл: %1").arg(device.errorString()).toStdString());
    pending.clear();
}

} // namespace

QByteArray csvField(const QString& text) {
    QByteArray bytes = text.toUtf8();
    const bool quoted =
        bytes.contains('"') || bytes.contains(';') || bytes.contains('\n') || bytes.contains('\r');
    if (!quoted)
        return bytes;
    QByteArray field;
    field.reserve(bytes.size() + 2);
    field += '"';
    for (const char c : bytes) {
        if (c == '"')
            field += '"';
        field += c;
    }
    field += '"';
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
    RowProgress progress(control, table.rowCount());
    for (int row = 0; row < table.rowCount(); ++row) {
        progress.at(row);
        for (int column = 0; column < columns; ++column) {
            if (column > 0)
                pending += ';';
            const QString cell = table.text(row, column);
            // An integer never needs quoting; a text is tested.
            if (table.kind(column) == FieldKind::Integer)
                pending += cell.toLatin1();
            else
                pending += csvField(cell);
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
