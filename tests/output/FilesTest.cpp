/*
 * Checks the CSV and XLSX exports by writing real files and reading them back. Most tests follow
 * one path: a store feeds a category's model, an OutputTable of that model goes to the exporter,
 * and the file is compared with the fixture's cells. Exact bytes are checked where the format
 * itself matters, and Python's csv module and openpyxl serve as independent readers, so an error
 * shared by writer and reader cannot go unnoticed. The last test is about failure: a cancelled or
 * failed export must leave the folder as it found it.
 */
#include "CsvWriter.h"
#include "OutputFixture.h"
#include "OutputTable.h"
#include "WorkControl.h"
#include "XlsxWriter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>

namespace {

// The fixture's Delivery records as their CSV must read, byte for byte.
const QByteArray deliveryCsv =
    "\xEF\xBB\xBF"
    "Цена;Количество на складе;Цвет;Название;Марка;ID продавца;Награда продавцу;"
    "Стоимость доставки;Время доставки\r\n"
    "1000;1007;Холодильник №2;Холодильник №3;Холодильник №4;1035;1042;1049;1056\r\n"
    "-250;2007;;\"Печь \"\"Мечта\"\" 3\";\"Печь \"\"Мечта\"\" 4\";2035;2042;2049;2056\r\n"
    "3000;3007;<b>A&B</b> 2;<b>A&B</b> 3;<b>A&B</b> 4;3035;3042;3049;3056\r\n";

// The utf-8-sig codec drops the byte order mark, which would otherwise stick to the first caption.
// An empty newline leaves line ends to the csv module, so breaks inside quoted fields survive.
const char* const csvReader = R"(
import csv, json, sys
with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:
    json.dump(list(csv.reader(f, delimiter=';')), sys.stdout)
)";

// Sends every cell with the name of its Python type, so the tests can tell a number from the same
// digits stored as text. Widths are asked for by column letter, because that is how openpyxl keys
// them.
const char* const xlsxReader = R"(
import json, sys, openpyxl
from openpyxl.utils import get_column_letter
book = openpyxl.load_workbook(sys.argv[1])
sheet = book.active
rows = [[[c.value, type(c.value).__name__] for c in row] for row in sheet.iter_rows()]
json.dump({'sheets': book.sheetnames, 'freeze': sheet.freeze_panes, 'rows': rows,
           'bold': [c.font.b for c in sheet[1]],
           'widths': [sheet.column_dimensions[get_column_letter(i + 1)].width
                      for i in range(sheet.max_column)]}, sys.stdout)
)";

// With -c the path that follows the script becomes sys.argv[1]. json.dump writes non-ASCII
// characters as escapes, so the encoding of Python's output does not matter. Output that is not
// JSON gives an empty document, which the callers' checks of the row count then catch.
QJsonDocument readWith(const char* script, const QString& path) {
    return QJsonDocument::fromJson(runProgram(
        QStringLiteral(PYTHON3), {QStringLiteral("-c"), QString::fromUtf8(script), path}));
}

// Comparing bytes covers what a CSV reader would hide: the byte order mark, the CRLF line ends,
// the doubled quotes and the absence of needless ones.
TEST(CsvExport, WritesTheShownRecordsByteForByte) {
    OutputFixture fixture;
    const CategoryTableModel model(fixture.store, 0);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Delivery.csv"));
    exportCsv(path, OutputTable(fixture.store, model));
    EXPECT_EQ(fileBytes(path), deliveryCsv);
}

TEST(CsvExport, ReadsBackWithPythonsCsvModuleInEveryCategory) {
    OutputFixture fixture;
    QTemporaryDir folder;
    for (int category = 0; category < CategoryCount; ++category) {
        SCOPED_TRACE(category);
        const CategoryTableModel model(fixture.store, category);
        const QString path = folder.filePath(QStringLiteral("%1.csv").arg(category));
        exportCsv(path, OutputTable(fixture.store, model));
        const QJsonArray rows = readWith(csvReader, path).array();
        // One row more than the records, for the captions. The test stops on a mismatch, since the
        // loop below indexes the rows.
        ASSERT_EQ(rows.size(), OutputFixture::rows + 1);
        EXPECT_EQ(rows[0].toVariant().toStringList(), columnCaptions(category));
        for (int row = 0; row < OutputFixture::rows; ++row)
            EXPECT_EQ(rows[row + 1].toVariant().toStringList(),
                      fixture.cells[std::size_t(category)][std::size_t(row)]);
    }
}

TEST(CsvExport, QuotesOnlyWhatRfc4180Requires) {
    // The semicolon is the separator here, so it forces quotes, as do a quote, which is also
    // doubled, and a line break. Spaces at the ends are kept and need no quotes, and an empty text
    // gives an empty field.
    const struct {
        QString text;
        QByteArray field;
    } cases[] = {
        {QStringLiteral("Бирюса"), "Бирюса"},
        {QString(), ""},
        {QStringLiteral("Печь \"Мечта\""), "\"Печь \"\"Мечта\"\"\""},
        {QStringLiteral("a;b"), "\"a;b\""},
        {QStringLiteral("две\nстроки"), "\"две\nстроки\""},
        {QStringLiteral(" пробел "), " пробел "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csvField(c.text), c.field) << c.text.toStdString();
}

// A record's text that a spreadsheet would take for a formula (=, +, -, @,
// or a tab or carriage return before one) is written as text: a leading
// apostrophe, the spreadsheets' own mark for it. Numbers stay numbers.
TEST(CsvExport, WritesTextsThatLookLikeFormulasAsText) {
    // The apostrophe goes in before the quoting, so it stands inside the quotes. A carriage return
    // needs quotes as well, a tab does not. A sign further on in the text, as in «Бирюса-2»,
    // changes nothing.
    const struct {
        QString text;
        QByteArray field;
    } cases[] = {
        {QStringLiteral("=HYPERLINK(\"http://x\")"), "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {QStringLiteral("=1+2"), "'=1+2"},
        {QStringLiteral("+7 900"), "'+7 900"},
        {QStringLiteral("-5"), "'-5"},
        {QStringLiteral("@SUM(A1)"), "'@SUM(A1)"},
        {QStringLiteral("\t=1"), "'\t=1"},
        {QStringLiteral("\r=1"), "\"'\r=1\""},
        {QStringLiteral("a=1"), "a=1"},
        {QStringLiteral("Бирюса-2"), "Бирюса-2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csvField(c.text), c.field) << c.text.toStdString();

    OutputFixture fixture;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Delivery.csv"));
    // Starts with the integer -1 and then has three texts that begin with =, + and @: the same
    // leading sign must be left alone in a number and marked in a text.
    Delivery hostile(-1, 2, "=cmd|' /C calc'!A0", "+name", "@mark", 5, 6, 7, 8);
    // Added before the model is built, so the model lists it, and as the last record, which is why
    // the end of the file is checked.
    fixture.store.queue<Delivery>().push(hostile);
    const CategoryTableModel withHostile(fixture.store, 0);
    exportCsv(path, OutputTable(fixture.store, withHostile));
    const QByteArray bytes = fileBytes(path);
    // The line break at the front of the expected bytes proves that nothing was put before -1.
    EXPECT_TRUE(bytes.endsWith("\r\n-1;2;'=cmd|' /C calc'!A0;'+name;'@mark;5;6;7;8\r\n"))
        << bytes.right(80).toStdString();
}

TEST(XlsxExport, OpenpyxlReadsNumbersTextsAndBoldFrozenCaptions) {
    OutputFixture fixture;
    QTemporaryDir folder;
    for (int category = 0; category < CategoryCount; ++category) {
        SCOPED_TRACE(category);
        const CategoryTableModel model(fixture.store, category);
        const QString path = folder.filePath(QStringLiteral("%1.xlsx").arg(category));
        exportXlsx(path, OutputTable(fixture.store, model));
        const QJsonObject book = readWith(xlsxReader, path).object();
        EXPECT_EQ(book[QStringLiteral("sheets")].toVariant().toStringList(),
                  QStringList{categoryCaption(category)});
        // Freezing at A2 keeps everything above row 2 in view, which is the caption row.
        EXPECT_EQ(book[QStringLiteral("freeze")].toString(), QStringLiteral("A2"));
        const QJsonArray rows = book[QStringLiteral("rows")].toArray();
        ASSERT_EQ(rows.size(), OutputFixture::rows + 1);
        const QStringList captions = columnCaptions(category);
        const std::vector<FieldKind> kinds = columnKinds(category);
        const QJsonArray header = rows[0].toArray();
        // The captions and the cells below are indexed by column, so a wrong number of columns
        // ends the test here.
        ASSERT_EQ(header.size(), captions.size());
        for (int column = 0; column < captions.size(); ++column) {
            EXPECT_EQ(header[column].toArray()[0].toString(), captions[column]);
            EXPECT_TRUE(book[QStringLiteral("bold")].toArray()[column].toBool());
            // Fitted: at least as wide as the caption, in characters.
            EXPECT_GE(book[QStringLiteral("widths")].toArray()[column].toDouble(),
                      double(captions[column].size()));
        }
        for (int row = 0; row < OutputFixture::rows; ++row) {
            const QJsonArray cells = rows[row + 1].toArray();
            for (int column = 0; column < captions.size(); ++column) {
                const QString expected =
                    fixture.cells[std::size_t(category)][std::size_t(row)][column];
                const QJsonArray cell = cells[column].toArray();
                if (kinds[std::size_t(column)] == FieldKind::Integer) {
                    // A number must arrive as a number, otherwise a spreadsheet could not add the
                    // column up.
                    EXPECT_EQ(cell[1].toString(), QStringLiteral("int"));
                    EXPECT_EQ(cell[0].toInteger(), expected.toLongLong());
                } else if (expected.isEmpty()) {
                    // openpyxl reads a cell without a value as None, so an empty text must not
                    // come back as a string.
                    EXPECT_EQ(cell[1].toString(), QStringLiteral("NoneType"));
                } else {
                    EXPECT_EQ(cell[1].toString(), QStringLiteral("str"));
                    EXPECT_EQ(cell[0].toString(), expected);
                }
            }
        }
    }
}

// Each column is as wide as its widest cell, in characters (not UTF-8
// bytes), found wherever it stands among the rows, and no wider than a
// screen.
TEST(XlsxExport, FitsEachColumnToItsWidestCellUpToAScreen) {
    Objects store;
    // The two wide records stand after 5000 ordinary ones and before 2000 more, so measuring the
    // first or the last rows alone would miss them.
    for (int i = 0; i < 5000; ++i)
        store.rep.push(Repair(i, 1, "серый", "Плита", "Gefest", 1, "скол", 2, "простой"));
    store.rep.push(Repair(-2000000000, 1, "серый", "Плита", "Gefest", 1, "скол", 2, "простой"));
    const std::string longName(30, 'x');
    store.rep.push(Repair(1, 1, "серый", "Плита «" + longName + "»", "Gefest", 1,
                          std::string(300, 'y'), 2, "простой"));
    for (int i = 0; i < 2000; ++i)
        store.rep.push(Repair(i, 1, "серый", "Плита", "Gefest", 1, "скол", 2, "простой"));
    const CategoryTableModel model(store, 5);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Repair.xlsx"));
    exportXlsx(path, OutputTable(store, model));
    const QJsonArray widths =
        readWith(xlsxReader, path).object()[QStringLiteral("widths")].toArray();
    ASSERT_EQ(widths.size(), 9);
    // The lower bound says the widest cell fits; the upper one leaves fewer than 8 characters of
    // slack for margins. «Плита «» is 7 characters, the closing quote one more, which makes the 8
    // added to the 30.
    const struct {
        int column;
        int characters; // the widest cell's, or the caption's
    } cases[] = {
        {0, 11},     // «Цена»: -2000000000
        {2, 5},      // «серый», longer than its caption «Цвет»
        {3, 30 + 8}, // «Плита «xxx…»»
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_GE(widths[c.column].toDouble(), c.characters);
        EXPECT_LT(widths[c.column].toDouble(), c.characters + 8) << "wider than its cells";
    }
    // The file adds the cell margins to a width, under a character.
    EXPECT_LE(widths[6].toDouble(), 81.0) << "a 300-character cause";
    // A capped column still has to be wide: the 300-character text must get from 60 to 81
    // characters.
    EXPECT_GE(widths[6].toDouble(), 60.0);
}

// An export that is cancelled, at its start or after its last row, or that
// fails, leaves no file under the chosen name, and an older file there as
// it was; nothing else is left in the folder either.
using Export = std::function<void(const QString&, const OutputTable&, const WorkControl*)>;

// Runs both formats through both moments of cancelling, each with and without an older file, eight
// cases in all, and then lets each format fail in a missing folder.
TEST(ExportCancel, LeavesNoPartialFile) {
    const struct {
        const char* name;
        Export write;
    } formats[] = {
        {"csv",
         [](const QString& p, const OutputTable& t, const WorkControl* c) { exportCsv(p, t, c); }},
        {"xlsx",
         [](const QString& p, const OutputTable& t, const WorkControl* c) { exportXlsx(p, t, c); }},
    };
    // The callback gets the share of work done and returns whether to go on. The second one agrees
    // until the share reaches 1, so it cancels when the rows are written but the export has not
    // yet returned.
    const struct {
        const char* when;
        std::function<bool(double)> progress;
    } cancels[] = {
        {"at the start", [](double) { return false; }},
        {"after the last row", [](double share) { return share < 1; }},
    };
    OutputFixture fixture;
    const CategoryTableModel model(fixture.store, 0);
    for (const auto& format : formats) {
        for (const auto& cancel : cancels) {
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(std::string(format.name) + " cancelled " + cancel.when +
                             (existing ? " over a file" : ""));
                // A new folder for every case, so that the count of entries below belongs to this
                // export alone.
                QTemporaryDir folder;
                const QString path = folder.filePath(QStringLiteral("out.") + format.name);
                if (existing) {
                    // The file object ends with this block, and its destructor writes out the
                    // buffer and closes the file before the export starts.
                    QFile old(path);
                    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
                    old.write("old");
                }
                WorkControl control;
                control.progress = cancel.progress;
                EXPECT_THROW(format.write(path, OutputTable(fixture.store, model), &control),
                             WorkCancelled);
                // The older file must keep its old content; where there was none, fileBytes() is
                // expected to answer <missing>.
                EXPECT_EQ(fileBytes(path), existing ? QByteArray("old") : QByteArray("<missing>"));
                // Hidden entries are counted too, so a leftover temporary file would show up even
                // under a hidden name.
                EXPECT_EQ(QDir(folder.path())
                              .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                              .size(),
                          existing ? 1 : 0);
            }
        }
        SCOPED_TRACE(std::string(format.name) + " into a folder that is not there");
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("missing/out.") + format.name);
        // Without a WorkControl nothing can cancel, so what is thrown here comes from the failure
        // to write.
        EXPECT_THROW(format.write(path, OutputTable(fixture.store, model), nullptr),
                     std::runtime_error);
        EXPECT_FALSE(QFile::exists(path));
    }
}

} // namespace
