#include "XlsxWriter.h"

#include "CategoryInfo.h"
#include "OutputTable.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>
#include <xlsxwriter.h>

namespace {

[[noreturn]] void fail(const QString& path, lxw_error error) {
    throw std::runtime_error(QStringLiteral("Не удалось записать файл «%1»: %2")
                                 .arg(path, QString::fromUtf8(lxw_strerror(error)))
                                 .toStdString());
}

// A workbook that a throw discards without writing it.
class Workbook {
public:
    explicit Workbook(const QByteArray& path) {
        lxw_workbook_options options{};
        // Rows go to a temporary file as they are written, so that a million
        // of them take no more memory than one.
        options.constant_memory = LXW_TRUE;
        options.use_zip64 = LXW_TRUE;
        book_ = workbook_new_opt(path.constData(), &options);
    }
    ~Workbook() {
        if (book_)
            lxw_workbook_free(book_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_workbook* get() const { return book_; }
    lxw_error close() {
        lxw_workbook* book = book_;
        book_ = nullptr; // workbook_close frees it, whatever it returns
        return workbook_close(book);
    }

private:
    lxw_workbook* book_ = nullptr;
};

// Column widths in Excel's units: characters of the default font, a little
// more for the margins, and no wider than a screen.
double columnWidth(int characters) { return std::min(2.0 + characters * 1.1, 80.0); }

} // namespace

void exportXlsx(const QString& path, const OutputTable& table, const WorkControl* control) {
    const QFileInfo target(path);
    QTemporaryFile part(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!part.open())
        throw std::runtime_error(QStringLiteral("Не удалось создать файл в папке «%1»: %2")
                                     .arg(target.absolutePath(), part.errorString())
                                     .toStdString());
    part.close();
    const QByteArray partPath = QFile::encodeName(part.fileName());

    Workbook book(partPath);
    if (!book.get())
        fail(path, LXW_ERROR_CREATING_XLSX_FILE);
    const QByteArray sheetName = categoryCaption(table.category()).toUtf8();
    lxw_worksheet* sheet = workbook_add_worksheet(book.get(), sheetName.constData());
    lxw_format* bold = workbook_add_format(book.get());
    format_set_bold(bold);

    const int columns = table.columnCount();
    std::vector<int> widths(std::size_t(columns), 0);
    for (int column = 0; column < columns; ++column) {
        const QString caption = table.caption(column);
        widths[std::size_t(column)] = int(caption.size());
        worksheet_write_string(sheet, 0, lxw_col_t(column), caption.toUtf8().constData(), bold);
    }
    // The model's cells are read a block at a time on several threads, as
    // numbers or UTF-8; the workbook then takes them in order on this one.
    constexpr int blockRows = 32768;
    std::vector<double> numbers;
    std::vector<QByteArray> texts;
    RowProgress progress(control, table.rowCount());
    for (int start = 0; start < table.rowCount(); start += blockRows) {
        const int rows = std::min(blockRows, table.rowCount() - start);
        numbers.assign(std::size_t(rows) * std::size_t(columns), 0);
        texts.assign(std::size_t(rows) * std::size_t(columns), QByteArray());
        const std::vector<std::vector<int>> runWidths = inRowRuns<std::vector<int>>(
            rows, nullptr, [&](std::vector<int>& width, int first, int last, auto&& at) {
                width.assign(std::size_t(columns), 0);
                for (int row = first; row < last; ++row) {
                    at(row);
                    for (int column = 0; column < columns; ++column) {
                        const QString cell = table.text(start + row, column);
                        const std::size_t at =
                            std::size_t(row) * std::size_t(columns) + std::size_t(column);
                        width[std::size_t(column)] =
                            std::max(width[std::size_t(column)], int(cell.size()));
                        if (table.kind(column) == FieldKind::Integer)
                            numbers[at] = cell.toDouble();
                        else
                            texts[at] = cell.toUtf8();
                    }
                }
            });
        for (const std::vector<int>& width : runWidths) {
            for (int column = 0; column < columns; ++column)
                widths[std::size_t(column)] =
                    std::max(widths[std::size_t(column)], width[std::size_t(column)]);
        }
        for (int row = 0; row < rows; ++row) {
            progress.at(start + row);
            const auto sheetRow = lxw_row_t(start + row + 1);
            for (int column = 0; column < columns; ++column) {
                const std::size_t at =
                    std::size_t(row) * std::size_t(columns) + std::size_t(column);
                lxw_error error = LXW_NO_ERROR;
                if (table.kind(column) == FieldKind::Integer)
                    error = worksheet_write_number(sheet, sheetRow, lxw_col_t(column), numbers[at],
                                                   nullptr);
                else if (!texts[at].isEmpty())
                    error = worksheet_write_string(sheet, sheetRow, lxw_col_t(column),
                                                   texts[at].constData(), nullptr);
                if (error != LXW_NO_ERROR)
                    fail(path, error);
            }
        }
    }
    for (int column = 0; column < columns; ++column)
        worksheet_set_column(sheet, lxw_col_t(column), lxw_col_t(column),
                             columnWidth(widths[std::size_t(column)]), nullptr);
    worksheet_freeze_panes(sheet, 1, 0);
    progress.done();

    if (const lxw_error error = book.close(); error != LXW_NO_ERROR)
        fail(path, error);
    // The temporary file is only the owner's; the export is as readable as
    // any file the operator saves.
    QFile::setPermissions(part.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther);
    if (std::rename(partPath.constData(), QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error(
            QStringLiteral("Не удалось записать файл «%1»").arg(path).toStdString());
    part.setAutoRemove(false);
}
