/*
 * Checks the table that shows records and the column layouts it is given. A test adds a category's
 * captions as columns first and then prints records into them, so each value is found by its
 * column number. The layouts are then compared with lists written out here, because captions and
 * printed fields are matched by position alone.
 */
#include "DataTable.h"
#include "CategoryInfo.h"
#include "Records.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Columns must be there before the first print, since a row with more cells than columns is
// refused.
void addColumns(DataTable& table, const QStringList& captions) {
    for (const QString& caption : captions)
        table.addColumn(caption);
}

// Layout 1 has eight columns and a Discount prints ten cells. The row count shows that the refusal
// comes before a row is added, so no half-filled row stays behind.
TEST(DataTable, RefusesARowLongerThanItsColumnsAndAddsNothing) {
    DataTable table;
    addColumns(table, columnCaptions(1));
    EXPECT_THROW(Discount().print(table), std::invalid_argument);
    EXPECT_EQ(table.rowCount(), 0);
}

// The opposite mismatch is allowed: a NotDelivery fills columns 0 to 7 of the ten in layout 2.
// Column 7 holds "0", its last field's default, which tells a printed zero from the empty cells
// after it.
TEST(DataTable, LeavesTheCellsOfAShortRowEmpty) {
    DataTable table;
    addColumns(table, columnCaptions(2));
    NotDelivery().print(table);
    ASSERT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.value(0, 7), QStringLiteral("0"));
    EXPECT_EQ(table.value(0, 8), QString());
    EXPECT_EQ(table.value(0, 9), QString());
}

TEST(DataTable, ShowsColumnNamesAsHeaders) {
    DataTable table;
    addColumns(table, columnCaptions(3));
    EXPECT_EQ(table.columnCount(), 10);
    EXPECT_EQ(table.headerData(7, Qt::Horizontal).toString(), QStringLiteral("ID продавца"));
    EXPECT_EQ(table.headerData(9, Qt::Horizontal).toString(), QStringLiteral("Название подарка"));
}

// The first record mixes a negative number, a zero and empty texts, so a zero shown as blank or a
// skipped empty text would shift or change a cell. The default Repair printed last must leave both
// earlier rows as they were.
TEST(Print, AppendsOneRowPerCallLeavingEarlierRowsAlone) {
    DataTable table;
    addColumns(table, columnCaptions(5));
    const Repair first(-5, 0, "", "Утюг", "Philips", 1, "", 2, "Лёгкая");
    first.print(table);
    first.print(table);
    Repair().print(table);
    ASSERT_EQ(table.rowCount(), 3);
    const QStringList expected = {"-5", "0", "", "Утюг", "Philips", "1", "", "2", "Лёгкая"};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 9; ++column)
            EXPECT_EQ(table.value(row, column), expected[column]) << row << "," << column;
    }
    EXPECT_EQ(table.value(2, 8), QStringLiteral("Unknown difficult"));
}

// The numbers differ from each other, so a swap of neighbouring fields cannot pass unnoticed: 77
// is the eighth argument and must stand in column 7, under the seller's caption.
TEST(Print, PutsTheSellerOfASaleUnderItsCaption) {
    DataTable table;
    addColumns(table, columnCaptions(2));
    Discount(1, 2, "c", "n", "m", 5, 6, 77, 8, "d").print(table);
    EXPECT_EQ(table.headerData(7, Qt::Horizontal).toString(), QStringLiteral("ID продавца"));
    EXPECT_EQ(table.value(0, 7), QStringLiteral("77"));
}

// The layouts, exactly as both tabs and print use them.
struct LayoutCase {
    // The category's number, 0 to 5, by which the captions, the kinds and the file name are looked
    // up.
    int index;
    const char* button;
    const char* file;
    QStringList captions;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.file; }

class ColumnLayout : public ::testing::TestWithParam<LayoutCase> {};

// The kinds must be as many as the captions, so that every column has one.
TEST_P(ColumnLayout, ListsTheCategorysCaptionsInFieldOrder) {
    const LayoutCase& c = GetParam();
    EXPECT_EQ(columnCaptions(c.index), c.captions);
    EXPECT_EQ(categoryCaption(c.index), QString::fromUtf8(c.button));
    EXPECT_EQ(categoryFileName(c.index), QString::fromUtf8(c.file));
    EXPECT_EQ(columnKinds(c.index).size(), static_cast<std::size_t>(c.captions.size()));
}

// The five captions that open every layout. Each case adds its own after them: four for Delivery
// make nine columns, three for NotDelivery make eight, five for Gift make ten.
const QStringList common = {"Цена", "Количество на складе", "Цвет", "Название", "Марка"};

// The tests are named after the file without ".txt", because googletest allows no dot in a test
// name.
INSTANTIATE_TEST_SUITE_P(
    EveryCategory, ColumnLayout,
    ::testing::Values(
        LayoutCase{0, "С доставкой", "Delivery.txt",
                   common + QStringList{"ID продавца", "Награда продавцу", "Стоимость доставки",
                                        "Время доставки"}},
        LayoutCase{1, "Без доставки", "NotDelivery.txt",
                   common + QStringList{"ID продавца", "Награда продавцу", "Номер пункта приёма"}},
        LayoutCase{2, "Со скидкой", "Discount.txt",
                   common + QStringList{"Номер акционного пункта приёма",
                                        "Доступно для покупки одной персоне", "ID продавца",
                                        "Стоимость скидки", "Название скидки"}},
        LayoutCase{3, "С подарком", "Gift.txt",
                   common + QStringList{"Номер акционного пункта приёма",
                                        "Доступно для покупки одной персоне", "ID продавца",
                                        "Стоимость подарка", "Название подарка"}},
        LayoutCase{4, "На утилизацию", "Util.txt",
                   common + QStringList{"Уровень повреждений", "Причина повреждения",
                                        "Стоимость утилизации", "Вес"}},
        LayoutCase{5, "На ремонт", "Repair.txt",
                   common + QStringList{"Уровень повреждений", "Причина повреждения",
                                        "Время ремонта", "Сложность ремонта"}}),
    [](const auto& info) { return QFileInfo(info.param.file).completeBaseName().toStdString(); });

// 6 is the first index past the last category and -1 the one before the first, so both ends of the
// range are tried.
TEST(ColumnLayout, AnIndexOutsideTheCategoriesIsRefused) {
    EXPECT_THROW(columnCaptions(6), std::out_of_range);
    EXPECT_THROW(categoryCaption(-1), std::out_of_range);
}

} // namespace
