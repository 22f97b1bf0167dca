/*
 * Prints tables of records to PDF files through a QPrinter and checks both the computed layout and
 * the finished document. A test views one category at a time of an Objects store through a
 * CategoryTableModel and hands both to an OutputTable, which printLayout measures and printTable
 * draws. Where the text matters, the PDF is read back by outside programs run through runProgram,
 * so page breaks and headings are judged as they stand in the file. The caption test instead
 * repeats the measuring with its own font metrics and compares it with the layout's column widths
 * and caption height.
 */
#include "OutputFixture.h"
#include "OutputTable.h"
#include "PrintRenderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// A print of Delivery records long enough for exactly three pages, into a
// PDF through the printer, as the print dialog's «Печать в файл» does.
TEST(Print, ThreePagesWithHeadingCaptionsAndPageNumbersOnEach) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("print.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    preparePrinter(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    ASSERT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);

    // An empty table is enough to learn how many rows a page takes. Two full pages and one row
    // more is the smallest count that needs a third page: with 30 rows a page, 61 records split
    // into 30, 30 and 1.
    Objects empty;
    const CategoryTableModel none(empty, 0);
    const int perPage = printLayout(printer, OutputTable(empty, none)).rowsPerPage;
    ASSERT_GT(perPage, 5);
    const int records = 2 * perPage + 1;
    Objects store;
    for (int i = 0; i < records; ++i)
        store.deliv.push(
            Delivery(1000 + i, i, "белый", "Плита " + std::to_string(i), "Гефест", 7, 100, 500, 2));
    CategoryTableModel model(store, 0);
    // The filter is lower case while the brand is «Гефест», so the row count asserted next also
    // shows that matching ignores case.
    model.setFilter(QStringLiteral("гефест")); // every record, but a filter is set
    ASSERT_EQ(model.rowCount(), records);
    const OutputTable table(store, model);
    EXPECT_EQ(printLayout(printer, table).pageCount, 3);
    ASSERT_TRUE(printTable(printer, table,
                           {categoryCaption(0), QDate(2026, 3, 8), QStringLiteral("гефест")}));

    const QString info = QString::fromUtf8(runProgram(QStringLiteral(PDFINFO), {path}));
    // The line break in the pattern keeps a count such as 30 from passing for 3.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))))
        << info.toStdString();
    const QString text = QString::fromUtf8(runProgram(
        QStringLiteral(PDFTOTEXT), {QStringLiteral("-layout"), path, QStringLiteral("-")}));
    // pdftotext ends each page with a form feed, so three pages split into four pieces, the last
    // one empty; it is dropped before counting.
    QStringList pages = text.split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    ASSERT_EQ(pages.size(), 3);
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page + 1);
        const QString& p = pages[page];
        EXPECT_TRUE(p.contains(QStringLiteral("С доставкой")));
        EXPECT_TRUE(p.contains(QStringLiteral("8 марта 2026")));
        EXPECT_TRUE(p.contains(QStringLiteral("Фильтр: «гефест»")));
        EXPECT_TRUE(p.contains(QStringLiteral("Цена")));
        EXPECT_TRUE(p.contains(QStringLiteral("Марка")));
        EXPECT_TRUE(p.contains(QStringLiteral("Страница %1 из 3").arg(page + 1)));
    }
    // Each record on its page only, in the view's order.
    auto onPage = [&](int record) {
        // The word boundary keeps record 1 from being found in «Плита 10». The result is a page
        // index from 0, or -1 when no page has the record.
        const QRegularExpression name(QStringLiteral("Плита %1\\b").arg(record));
        int found = -1;
        for (int page = 0; page < 3; ++page) {
            if (pages[page].contains(name)) {
                EXPECT_EQ(found, -1) << "record " << record << " printed twice";
                found = page;
            }
        }
        return found;
    };
    // The records on both sides of the first page break, and the one left alone on the last page:
    // with 30 rows a page, records 0, 29, 30 and 60.
    EXPECT_EQ(onPage(0), 0);
    EXPECT_EQ(onPage(perPage - 1), 0);
    EXPECT_EQ(onPage(perPage), 1);
    EXPECT_EQ(onPage(2 * perPage), 2);
}

TEST(Print, NoFilterNoFilterLineAndAnEmptyViewStillOnePage) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("empty.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    preparePrinter(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    Objects empty;
    const CategoryTableModel model(empty, 5);
    ASSERT_TRUE(printTable(printer, OutputTable(empty, model),
                           {categoryCaption(5), QDate(2026, 1, 2), {}}));
    const QString text =
        QString::fromUtf8(runProgram(QStringLiteral(PDFTOTEXT), {path, QStringLiteral("-")}));
    EXPECT_TRUE(text.contains(QStringLiteral("На ремонт")));
    EXPECT_TRUE(text.contains(QStringLiteral("Страница 1 из 1")));
    EXPECT_FALSE(text.contains(QStringLiteral("Фильтр")));
}

// Every caption wraps whole inside its cell, also where long cells leave
// its column little room: «ID продавца» and «Номер пункта приёма» are not
// clipped.
TEST(Print, EveryCaptionWrapsWholeInItsCell) {
    QPrinter printer(QPrinter::HighResolution);
    preparePrinter(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    QTemporaryDir folder;
    printer.setOutputFileName(folder.filePath(QStringLiteral("captions.pdf")));
    QFont bold(QStringLiteral("DejaVu Sans"));
    bold.setPointSizeF(8);
    bold.setBold(true);
    // The font is resolved against the printer, so the metrics come out in the same device units
    // as the layout's widths.
    const QFontMetricsF caption(QFont(bold, &printer), &printer);
    // Two points in device units, taken off on each side of a cell: at 1200 dpi about 33.
    const qreal pad = 2 * printer.logicalDpiY() / 72.0;
    const std::string longText(120, 'x');
    for (int category = 0; category < CategoryCount; ++category) {
        SCOPED_TRACE(category);
        Objects store;
        store.withQueue(category, [&]<class Leaf>(RecordQueue<Leaf>& queue) {
            Leaf record;
            for (const auto& field : CategoryTraits<Leaf>::fields) {
                if (field.kind() == FieldKind::Text)
                    record.*field.text = longText;
            }
            queue.push(record);
        });
        const CategoryTableModel model(store, category);
        const OutputTable table(store, model);
        const PrintLayout layout = printLayout(printer, table);
        ASSERT_EQ(layout.columnWidths.size(), std::size_t(table.columnCount()));
        qreal total = 0;
        for (int column = 0; column < table.columnCount(); ++column) {
            const qreal width = layout.columnWidths[std::size_t(column)];
            total += width;
            const QString text = table.caption(column);
            // The height is as good as unlimited, so the text wraps as often as it needs. Wrapping
            // breaks only between words, so a word wider than the cell shows up as a width beyond
            // the limit.
            const QRectF needed = caption.boundingRect(QRectF(0, 0, width - 2 * pad, 1e6),
                                                       Qt::AlignCenter | Qt::TextWordWrap, text);
            EXPECT_LE(needed.width(), width - 2 * pad) << text.toStdString();
            EXPECT_LE(needed.height(), layout.captionHeight - 2 * pad + 0.5) << text.toStdString();
        }
        EXPECT_NEAR(total, printer.width(), 1.0);
        ASSERT_TRUE(printTable(printer, table, {categoryCaption(category), QDate(2026, 3, 8), {}}));
    }
}

} // namespace
