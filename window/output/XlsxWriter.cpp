#include "XlsxWriter.h"

#include "CategoryInfo.h"
#include "OutputTable.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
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
        // Each row goes to a temporary file once the next one starts, so
        // that a million of them take no more memory than one; the rows must
        // then come in order, which they do.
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
    // Packs the file at the library's own compression level, which it
    // offers no setting for.
    lxw_error close() {
        lxw_workbook* book = book_;
        book_ = nullptr; // workbook_close frees it, whatever it returns
        return workbook_close(book);
    }

private:
    lxw_workbook* book_ = nullptr;
};

// Characters, not bytes, of UTF-8 text.
int characters(const std::string& utf8) {
    return int(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

int digits(std::int32_t value) { return int(std::to_string(value).size()); }

// Column widths in Excel's units: characters of the default font, a little
// more for the margins, and no wider than a screen.
double columnWidth(int characters) { return std::min(2.0 + characters * 1.1, 80.0); }

// The rows whose cells the widths are fitted to: the first ones, which the
// operator sees on opening the file, and rows spread evenly over the rest.
// Measuring every row of a million would cost more than writing them.
std::vector<int> sampleRows(int rows) {
    constexpr int first = 2000;
    constexpr int spread = 8000;
    const int step = std::max(1, (rows - first) / spread);
    std::vector<int> sample;
    sample.reserve(std::size_t(std::min(rows, first)) + std::size_t(spread) + 1);
    for (int row = 0; row < rows; row += row < first ? 1 : step)
        sample.push_back(row);
    return sample;
}

// Which columns hold integers, written as numbers rather than texts.
std::vector<bool> integerColumns(const OutputTable& table) {
    std::vector<bool> isInteger(static_cast<std::size_t>(table.columnCount()));
    for (int column = 0; column < table.columnCount(); ++column)
        isInteger[std::size_t(column)] = table.kind(column) == FieldKind::Integer;
    return isInteger;
}

// Fits each column's width to a sample of the rows, before any row is
// written: rows in constant-memory mode are written once and gone.
void fitColumns(lxw_worksheet* sheet, const OutputTable& table,
                const std::vector<bool>& isInteger) {
    const int columns = table.columnCount();
    std::string scratch;
    std::vector<int> widths(std::size_t(columns), 0);
    for (int column = 0; column < columns; ++column)
        widths[std::size_t(column)] = int(table.caption(column).size());
    for (const int row : sampleRows(table.rowCount())) {
        for (int column = 0; column < columns; ++column) {
            const int width = isInteger[std::size_t(column)]
                                  ? digits(table.integer(row, column))
                                  : characters(table.utf8(row, column, scratch));
            widths[std::size_t(column)] = std::max(widths[std::size_t(column)], width);
        }
    }
    for (int column = 0; column < columns; ++column)
        worksheet_set_column(sheet, lxw_col_t(column), lxw_col_t(column),
                             columnWidth(widths[std::size_t(column)]), nullptr);
}

void writeCaptions(lxw_worksheet* sheet, const OutputTable& table, lxw_format* bold) {
    worksheet_freeze_panes(sheet, 1, 0);
    for (int column = 0; column < table.columnCount(); ++column)
        worksheet_write_string(sheet, 0, lxw_col_t(column),
                               table.caption(column).toUtf8().constData(), bold);
}

// The rows take about half of the time, the packing on close the rest,
// which reports nothing until it ends.
constexpr double rowsShare = 0.5;

// Reports `share` at once and throws WorkCancelled once the export is cancelled.
void reportShare(std::optional<ProgressMeter>& meter, double share) {
    if (meter && (!meter->report(share, true) || meter->cancelled()))
        throw WorkCancelled();
}

// Writes the rows under the captions, reporting progress every few
// thousand of them.
void writeRows(lxw_worksheet* sheet, const OutputTable& table, const std::vector<bool>& isInteger,
               std::optional<ProgressMeter>& meter, const QString& path) {
    const int rows = table.rowCount();
    std::string scratch;
    for (int row = 0; row < rows; ++row) {
        if (meter && (row & 4095) == 0 &&
            (!meter->report(rowsShare * row / rows) || meter->cancelled()))
            throw WorkCancelled();
        const auto sheetRow = lxw_row_t(row + 1);
        for (int column = 0; column < table.columnCount(); ++column) {
            lxw_error error = LXW_NO_ERROR;
            if (isInteger[std::size_t(column)]) {
                error = worksheet_write_number(sheet, sheetRow, lxw_col_t(column),
                                               table.integer(row, column), nullptr);
            } else if (const std::string& text = table.utf8(row, column, scratch); !text.empty()) {
                error = worksheet_write_string(sheet, sheetRow, lxw_col_t(column), text.c_str(),
                                               nullptr);
            }
            if (error != LXW_NO_ERROR)
                fail(path, error);
        }
    }
    reportShare(meter, rowsShare);
}

// Opens `part`, the file the export is written to, beside `target` under
// a hidden name, so that the rename over the target stays in one folder.
void openBeside(QTemporaryFile& part, const QFileInfo& target) {
    part.setFileTemplate(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                         QStringLiteral(".XXXXXX"));
    if (!part.open())
        throw std::runtime_error(QStringLiteral("Не удалось создать файл в папке «%1»: %2")
                                     .arg(target.absolutePath(), part.errorString())
                                     .toStdString());
    part.close();
}

// Puts the complete file in the place of `path`.
void renameOver(QTemporaryFile& part, const QString& path) {
    // The temporary file is only the owner's; the export is as readable as
    // any file the operator saves.
    QFile::setPermissions(part.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther);
    if (std::rename(QFile::encodeName(part.fileName()).constData(),
                    QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error(
            QStringLiteral("Не удалось записать файл «%1»").arg(path).toStdString());
    part.setAutoRemove(false);
}

} // namespace

void exportXlsx(const QString& path, const OutputTable& table, const WorkControl* control) {
    QTemporaryFile part;
    openBeside(part, QFileInfo(path));
    Workbook book(QFile::encodeName(part.fileName()));
    if (!book.get())
        fail(path, LXW_ERROR_CREATING_XLSX_FILE);
    const QByteArray sheetName = categoryCaption(table.category()).toUtf8();
    lxw_worksheet* sheet = workbook_add_worksheet(book.get(), sheetName.constData());
    lxw_format* bold = workbook_add_format(book.get());
    format_set_bold(bold);

    const std::vector<bool> isInteger = integerColumns(table);
    fitColumns(sheet, table, isInteger);
    writeCaptions(sheet, table, bold);
    std::optional<ProgressMeter> meter;
    if (control)
        meter.emplace(*control);
    writeRows(sheet, table, isInteger, meter, path);
    if (const lxw_error error = book.close(); error != LXW_NO_ERROR)
        fail(path, error);
    // A cancel asked for while the file was packed: the file goes with the
    // temporary name.
    reportShare(meter, 1);
    renameOver(part, path);
}
