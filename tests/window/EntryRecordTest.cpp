// The add command's reading of the entry grid's cells, without a window:
// which cell feeds which field, the integer rule, and every refusal.
#include "EntryRecord.h"
#include "CaseName.h"
#include "CategoryInfo.h"
#include "CategoryLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A null pointer stands for a cell that was never filled and becomes `std::nullopt`, while ""
// becomes an engaged but empty QString. The two must stay distinct, because an empty text cell is
// accepted and a never filled one is refused.
std::vector<EntryCell> cells(std::initializer_list<const char*> texts) {
    std::vector<EntryCell> out;
    for (const char* text : texts)
        out.emplace_back(text ? EntryCell(QString::fromUtf8(text)) : std::nullopt);
    return out;
}

// Returns the refusal message after checking that the refused row left nothing behind. The store
// is new on each call, so both counts being zero means this very call added nothing, neither to
// the category nor to the pending records. An exception not derived from `std::runtime_error`
// passes through and fails the calling test.
std::string failureOf(int category, const std::vector<EntryCell>& row) {
    Objects store;
    try {
        appendEntryRecord(store, category, row);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(store.size(category), 0u);
        EXPECT_EQ(store.pendingCount(), 0u);
        return e.what();
    }
    // `ADD_FAILURE` does not stop the test, so an accepted row still hands back a string. It is
    // empty, and the callers' substring checks then fail as well.
    ADD_FAILURE() << "the row was accepted";
    return {};
}

TEST(EntryRecord, EachCategoryTakesEveryPositionIntoItsField) {
    // The number cells all differ, so two integer fields swapped by mistake would show in the
    // formatted line.
    const auto delivery = entryRecord<Delivery>(
        cells({"45990", "12", "Белый", "Холодильник", "Атлант", "101", "1500", "990", "2"}));
    EXPECT_EQ(formatLine(delivery), "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n");

    // Cells 0 to 4 are the same kind of filler in the tests below; the checks look at the cells
    // after them. Here 77 and 88 sit side by side in integer columns, so an exchange of seller and
    // discount cost would be caught.
    const auto discount =
        entryRecord<Discount>(cells({"1", "2", "c", "n", "m", "3", "4", "77", "88", "Весна"}));
    EXPECT_EQ(discount.salereceptionpointnumber, 3);
    EXPECT_EQ(discount.salequant, 4);
    EXPECT_EQ(discount.salesellerID, 77);
    EXPECT_EQ(discount.discountcost, 88);
    EXPECT_EQ(discount.discountname, "Весна");

    const auto gift =
        entryRecord<Gift>(cells({"1", "2", "c", "n", "m", "3", "4", "77", "88", "Пульт"}));
    EXPECT_EQ(gift.salesellerID, 77);
    EXPECT_EQ(gift.costgift, 88);
    EXPECT_EQ(gift.namegift, "Пульт");

    // Util and Repair both take text in cell 6 but part ways at cell 8, which is an integer weight
    // here and a text difficulty in Repair.
    const auto util =
        entryRecord<Util>(cells({"0", "1", "c", "n", "m", "5", "Ржавчина", "800", "62"}));
    EXPECT_EQ(util.defectcause, "Ржавчина");
    EXPECT_EQ(util.utilcost, 800);
    EXPECT_EQ(util.weight, 62);

    const auto repair =
        entryRecord<Repair>(cells({"0", "1", "c", "n", "m", "2", "Шум", "5", "Высокая"}));
    EXPECT_EQ(repair.defectcause, "Шум");
    EXPECT_EQ(repair.repairtime, 5);
    EXPECT_EQ(repair.repairdifficult, "Высокая");

    // The shortest row, eight cells, whose last one feeds the reception point.
    const auto notDelivery =
        entryRecord<NotDelivery>(cells({"1", "2", "c", "n", "m", "3", "4", "5"}));
    EXPECT_EQ(notDelivery.receptionpointnumber, 5);
}

// The same row is added twice to show that duplicates are kept as separate records. The store-wide
// pending count equals the count in `rep`, so no other queue received a pending record.
TEST(EntryRecord, AppendsAsPendingToTheCategorysQueueOnly) {
    Objects store;
    const auto row = cells({"0", "1", "c", "n", "m", "2", "Шум", "5", "Высокая"});
    appendEntryRecord(store, 5, row);
    appendEntryRecord(store, 5, row);
    EXPECT_EQ(store.rep.size(), 2u);
    EXPECT_EQ(store.rep.pending().size(), 2u);
    EXPECT_EQ(store.pendingCount(), 2u);
    EXPECT_EQ(formatLine(store.rep[0]), formatLine(store.rep[1]));
}

// Empty text is a legal value, unlike an empty integer cell, which is refused as not entered.
TEST(EntryRecord, AnEmptiedTextCellGivesEmptyText) {
    const auto record = entryRecord<Delivery>(cells({"1", "2", "", "n", "m", "3", "4", "5", "6"}));
    EXPECT_EQ(record.color, "");
}

struct IntegerCase {
    // GoogleTest finds this friend by argument-dependent lookup and uses it to show the parameter
    // in failure reports, where it would otherwise print raw bytes. The quotes make blank texts
    // visible.
    friend void PrintTo(const IntegerCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }
    const char* text;
    // An empty optional means that the text must be refused.
    std::optional<int32_t> value;
};

class IntegerCell : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerCell, FollowsTheIntegerRule) {
    const IntegerCase& c = GetParam();
    // The text under test goes into column 0, the cost, and the other eight cells are valid, so a
    // refusal can only come from that text.
    const auto row = cells({c.text, "1", "c", "n", "m", "1", "1", "1", "1"});
    if (c.value) {
        EXPECT_EQ(entryRecord<Delivery>(row).cost, *c.value);
    } else {
        // A blank text has nothing worth quoting, so its message says that no value was entered.
        // Any other refused text must appear in the message as typed: for "4.5" it starts with
        // "Цена: " and contains 4.5.
        const bool blank = QString::fromUtf8(c.text).trimmed().isEmpty();
        EXPECT_THAT(failureOf(0, row),
                    AllOf(StartsWith("Цена: "), HasSubstr(blank ? "значение не введено" : c.text)));
    }
}

// Surrounding spaces and a single leading sign are accepted; inner spaces, fractions, hex
// notation, a double sign and non-ASCII digits are not. Both ends of the 32-bit range are tried
// together with the first value beyond each. The minimum is written as -2147483647 - 1 because
// 2147483648 alone does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(Texts, IntegerCell,
                         ::testing::Values(IntegerCase{" 42 ", 42}, IntegerCase{"-7", -7},
                                           IntegerCase{"+5", 5},
                                           IntegerCase{"2147483647", 2147483647},
                                           IntegerCase{"-2147483648", -2147483647 - 1},
                                           IntegerCase{"4.5", {}}, IntegerCase{"12a", {}},
                                           IntegerCase{"1 000", {}}, IntegerCase{"", {}},
                                           IntegerCase{"   ", {}}, IntegerCase{"2147483648", {}},
                                           IntegerCase{"-2147483649", {}}, IntegerCase{"١٢", {}},
                                           IntegerCase{"0x10", {}}, IntegerCase{"--1", {}}),
                         [](const auto& info) { return caseNameOf(info.param.text); });

// Both texts fail to give an integer but need different advice: the first is all digits and merely
// too large, the second contains a letter.
TEST(EntryRecord, OutOfRangeIsToldApartFromNotANumber) {
    EXPECT_THAT(failureOf(0, cells({"99999999999", "1", "c", "n", "m", "1", "1", "1", "1"})),
                HasSubstr("диапазона"));
    EXPECT_THAT(failureOf(0, cells({"12a", "1", "c", "n", "m", "1", "1", "1", "1"})),
                HasSubstr("введите целое число одними цифрами"));
}

// The whole text of each kind of refusal: the column first, the value as
// typed, and what would be accepted instead.
struct Wording {
    friend void PrintTo(const Wording& w, std::ostream* out) { *out << w.what; }
    // Serves as the test name too, so it may hold only ASCII letters, digits and underscores and
    // must be unique within the suite.
    const char* what;
    int column;
    EntryCell cell;
    const char* message;
};

class RefusalWording : public ::testing::TestWithParam<Wording> {};

TEST_P(RefusalWording, SaysHowToPutItRight) {
    const Wording& w = GetParam();
    std::vector<EntryCell> row = cells({"1", "2", "c", "n", "m", "3", "4", "5", "6"});
    // One cell of an otherwise valid row is replaced, so the message has to be about this column.
    row[std::size_t(w.column)] = w.cell;
    Objects store;
    try {
        appendEntryRecord(store, 0, row);
        // The catch below takes the specific exception type rather than `std::runtime_error`,
        // because `column()` is checked as well as the text.
        ADD_FAILURE() << "the row was accepted";
    } catch (const entry::CellRefused& refusal) {
        EXPECT_EQ(std::string(refusal.what()), w.message);
        EXPECT_EQ(refusal.column(), columnCaptions(0)[w.column]);
    }
    EXPECT_EQ(store.size(0), 0u);
}

// The suggested number comes from the typed text: "23 990" loses its space and becomes 23990,
// while "-2,5" is cut at the comma and becomes -2. A never filled cell gets the short message
// without advice, an emptied one gets an example. The pair \r\n is shown as one ↵. The range
// message uses a typographic minus and no-break spaces, unlike the hyphen the user types, so edits
// here must keep those exact characters.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusalWording,
    ::testing::Values(
        Wording{"grouped_digits", 0, QStringLiteral("23 990"),
                "Цена: «23 990» — введите целое число без пробелов, например 23990."},
        Wording{"grouped_by_no_break_space", 0, QStringLiteral("23\u00A0990"),
                "Цена: «23\u00A0990» — введите целое число без пробелов, например 23990."},
        Wording{"decimal_comma", 1, QStringLiteral("-2,5"),
                "Количество на складе: «-2,5» — введите целое число без дробной части, "
                "например -2."},
        Wording{"words", 5, QStringLiteral("тридцать"),
                "ID продавца: «тридцать» — введите целое число одними цифрами (со знаком «-» "
                "перед отрицательным), например 12."},
        Wording{"never_filled", 0, std::nullopt, "Цена: значение не введено."},
        Wording{"emptied", 0, QStringLiteral(""),
                "Цена: значение не введено — введите целое число, например 12."},
        Wording{"only_spaces", 6, QStringLiteral("   "),
                "Награда продавцу: значение не введено — введите целое число, например 12."},
        Wording{"below_range", 7, QStringLiteral("-2147483649"),
                "Стоимость доставки: «-2147483649» — вне допустимого диапазона: введите целое "
                "число от −2\u00A0147\u00A0483\u00A0648 до 2\u00A0147\u00A0483\u00A0647."},
        Wording{"semicolon", 3, QStringLiteral("Плита; 4 конфорки"),
                "Название: в «Плита; 4 конфорки» знак «;» нельзя записать в файл — замените его, "
                "например, запятой."},
        Wording{"line_break", 2, QStringLiteral("белый\r\nматовый"),
                "Цвет: в «белый↵матовый» перевод строки нельзя записать в файл — запишите "
                "значение в одну строку."}),
    [](const auto& info) { return std::string(info.param.what); });

// Eight cells fill indexes 0 to 7, so index 8 is the first column without a cell, and that is the
// one reported.
TEST(EntryRecord, AMissingColumnIsRefusedNamingIt) {
    Objects store;
    try {
        appendEntryRecord(store, 2, cells({"1", "2", "c", "n", "m", "3", "4", "5"}));
        ADD_FAILURE() << "the row was accepted";
    } catch (const entry::CellRefused& refusal) {
        EXPECT_EQ(refusal.column(), "Стоимость скидки");
    }
}

struct Refusal {
    friend void PrintTo(const Refusal& r, std::ostream* out) { *out << r.what; }
    const char* what;
    int category;
    std::vector<EntryCell> row;
    // Each of these must occur somewhere in the message; they are fragments, not the full wording.
    std::vector<std::string> mentions;
};

class RefusedRow : public ::testing::TestWithParam<Refusal> {};

// The check that nothing was added is made inside `failureOf`; only the message is examined here.
TEST_P(RefusedRow, AddsNothingAndNamesTheColumnAndValue) {
    const Refusal& r = GetParam();
    const std::string message = failureOf(r.category, r.row);
    for (const std::string& part : r.mentions)
        EXPECT_THAT(message, HasSubstr(part));
}

// Lone \n and lone \r are both refused and both shown as ↵. In categories 4 and 5 cell 6 is text,
// so the "x" there is valid and the refusal comes from the cell meant to cause it.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedRow,
    ::testing::Values(Refusal{"never filled text",
                              0,
                              cells({"1", "2", "c", "n", nullptr, "3", "4", "5", "6"}),
                              {"Марка: значение не введено."}},
                      Refusal{"never filled integer",
                              3,
                              cells({"1", "2", "c", "n", "m", "3", "4", nullptr, "5", "g"}),
                              {"ID продавца: значение не введено."}},
                      Refusal{"semicolon",
                              0,
                              cells({"1", "2", "c", "a;b", "m", "3", "4", "5", "6"}),
                              {"Название: в «a;b» знак «;» нельзя записать в файл — замените его, "
                               "например, запятой."}},
                      Refusal{"line feed",
                              5,
                              cells({"1", "2", "c", "n", "m", "3", "x", "5", "a\nb"}),
                              {"Сложность ремонта: в «a↵b» перевод строки нельзя записать в файл"}},
                      Refusal{"carriage return",
                              4,
                              cells({"1", "2", "c", "n", "m", "3", "a\rb", "5", "6"}),
                              {"Причина повреждения: в «a↵b»"}},
                      Refusal{"fewer cells than columns",
                              2,
                              cells({"1", "2", "c", "n", "m", "3", "4", "5"}),
                              {"нет столбца «Стоимость скидки»"}},
                      Refusal{"Util weight as text",
                              4,
                              cells({"1", "2", "c", "n", "m", "3", "x", "5", "тяжёлый"}),
                              {"Вес: «тяжёлый» — введите целое число"}}),
    [](const auto& info) {
        // GoogleTest rejects spaces in test names, so "never filled text" becomes
        // never_filled_text. The cast is needed because `std::isalnum` is undefined for negative
        // char values.
        std::string name = info.param.what;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// An unpaired surrogate is no character even in UTF-8: SysStringToChar
// would write "?" for it, so the row is refused instead.
TEST(EntryRecord, AnUnpairedSurrogateIsRefusedNamingTheColumn) {
    std::vector<EntryCell> row = cells({"1", "2", "c", "n", "m", "3", "4", "5", "6"});
    // A low surrogate with no high one before it. The message has to give its code, since the unit
    // itself cannot be displayed.
    row[3] = QStringLiteral("Чайник") + QChar(0xDC01);
    const std::string message = failureOf(0, row);
    EXPECT_THAT(message, AllOf(StartsWith("Название: "), HasSubstr("U+DC01")));
    // Paired, the same units are one character and go in.
    row[3] = QStringLiteral("Чайник ") + QChar(0xD83D) + QChar(0xDE00);
    // D83D followed by DE00 combines into U+1F600, so the same kind of unit is accepted once it
    // has its partner.
    const auto record = entryRecord<Delivery>(row);
    EXPECT_EQ(record.name, "Чайник 😀");
}

// Random rows: each either becomes a record whose cells read back exactly as
// typed (integers as the rule reads them), or is refused with a message
// naming one of the category's columns, adding nothing.
TEST(EntryRecord, RandomRowsAreEitherTakenExactlyOrRefusedWholly) {
    // The fixed seed makes a failing round come up again on the next run.
    std::mt19937 random(20240611);
    const QStringList noise = {"0",  "7",  "-", "+",          " ", "\t",         ";", "\n",
                               "\r", "42", ".", "2147483648", "",  "9999999999", "٣", "ё"};
    const QStringList words = {"Холодильник", "Bosch", "ёлка", "", " ", "De'Longhi", "№5"};
    auto pick = [&](const QStringList& from) {
        return from[static_cast<qsizetype>(random() % from.size())];
    };
    // Mostly values of the right kind, so that whole rows get through too.
    auto plausible = [&](FieldKind kind) {
        if (kind == FieldKind::Text)
            return pick(words) + pick(words);
        const int32_t value = static_cast<int32_t>(random());
        return QString(random() % 4 == 0 ? QStringLiteral(" %1 ") : QStringLiteral("%1"))
            .arg(value);
    };
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const int category = static_cast<int>(random() % CategoryCount);
        const QStringList captions = columnCaptions(category);
        const std::vector<FieldKind> kinds = columnKinds(category);
        std::vector<EntryCell> row;
        // About one row in twenty lacks its last column and must be refused.
        const int width = static_cast<int>(captions.size()) - (random() % 20 == 0 ? 1 : 0);
        for (int c = 0; c < width; ++c) {
            // Rolls 0 and 1 leave the cell never filled, 2 to 95 give a plausible value and 96 to
            // 99 give noise. For nine columns about 0.94^9, or 57 percent, of the full-width rows
            // are plausible throughout, which keeps both outcomes frequent over 3000 rounds.
            const unsigned roll = random() % 100;
            if (roll < 2) {
                row.emplace_back(std::nullopt);
            } else if (roll < 96) {
                row.emplace_back(plausible(kinds[static_cast<std::size_t>(c)]));
            } else {
                QString text;
                // Joins zero to three pieces. Zero leaves an empty cell, which a text column takes
                // and an integer column refuses.
                for (int n = static_cast<int>(random() % 4); n > 0; --n)
                    text += pick(noise);
                row.emplace_back(text);
            }
        }
        Objects store;
        try {
            appendEntryRecord(store, category, row);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(store.size(category), 0u);
            const QString message = QString::fromUtf8(e.what());
            // Two message forms are allowed: a bad cell puts the caption first, followed by a
            // colon, while a missing column quotes the caption in «».
            EXPECT_TRUE(std::any_of(captions.begin(), captions.end(), [&](const QString& caption) {
                return message.startsWith(caption + QStringLiteral(": ")) ||
                       message.contains(u'«' + caption + u'»');
            })) << e.what();
            ++refused;
            continue;
        }
        ++accepted;
        // Asserted rather than expected, because `queue[0]` is read below and needs a record to be
        // there.
        ASSERT_EQ(store.size(category), 1u);
        // An accepted row must have full width; this is what catches a short row slipping through.
        ASSERT_EQ(static_cast<int>(row.size()), captions.size());
        // The lambda is generic because the record type differs from one category to another.
        const QStringList shown =
            store.withQueue(category, [](const auto& queue) { return rowTexts(queue[0]); });
        for (int c = 0; c < width; ++c) {
            // Never filled cells are refused, so every cell of an accepted row holds a value and
            // can be dereferenced.
            const QString& typed = *row[static_cast<std::size_t>(c)];
            // Integers are compared after parsing, as " 7 " reads back as "7". Text must come back
            // unchanged, including its outer spaces.
            if (kinds[static_cast<std::size_t>(c)] == FieldKind::Integer)
                EXPECT_EQ(shown[c], QString::number(*parseInteger(typed)));
            else
                EXPECT_EQ(shown[c], typed);
        }
    }
    // Both outcomes were met often enough to mean something.
    EXPECT_GT(accepted, 300);
    EXPECT_GT(refused, 300);
}

} // namespace
