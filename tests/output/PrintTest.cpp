#include "OutputFixture.h"
#include "OutputTable.h"
#include "PrintRenderer.h"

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
    model.setFilter(QStringLiteral("гефест")); // every record, but a filter is set
    ASSERT_EQ(model.rowCount(), records);
    const OutputTable table(store, model);
    EXPECT_EQ(printLayout(printer, table).pageCount, 3);
    ASSERT_TRUE(printTable(printer, table,
                           {categoryCaption(0), QDate(2026, 3, 8), QStringLiteral("гефест")}));

    const QString info = QString::fromUtf8(runProgram(QStringLiteral(PDFINFO), {path}));
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))))
        << info.toStdString();
    const QString text = QString::fromUtf8(runProgram(
        QStringLiteral(PDFTOTEXT), {QStringLiteral("-layout"), path, QStringLiteral("-")}));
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

} // namespace
