/*
 * Checks how one record becomes a line of its category file and how such a line is read back.
 * Saves run in a temporary working folder and are compared byte for byte with lines written out by
 * hand, in a new file and after existing text. Reading goes straight through readLine, with no
 * file: a bad or missing piece shows in the LineReadResult instead of being thrown, so the tests
 * look at it beside the fields. Random records then tie formatLine and readLine to each other.
 */
#include "CategoryLine.h"
#include "CaseName.h"
#include "FileFailure.h"
#include "RecordSave.h"
#include "Records.h"
#include "WorkingDirectory.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

namespace {

// A record's save goes through the files' locked append, as the program
// installs it at start.
class LockedRecordSave : public ::testing::Environment {
public:
    void SetUp() override { installLockedRecordSave(); }
};
// Registered while the globals are initialised, because googletest has to know an environment
// before RUN_ALL_TESTS starts. Googletest owns the object and deletes it; the pointer exists only
// to make the call happen.
[[maybe_unused]] const auto* const lockedRecordSave =
    ::testing::AddGlobalTestEnvironment(new LockedRecordSave);

// One record of each category with Cyrillic texts, an empty text and a
// negative number, and the exact line its category file gets for it.
struct SavedLineCase {
    const char* category;
    const char* fileName;
    // Both functions hide the record's type, so that one parameter type serves all six categories.
    std::function<void()> save;
    std::function<QByteArray()> format;
    QByteArray expected;
};

void PrintTo(const SavedLineCase& c, std::ostream* os) { *os << c.category; }

// Each lambda keeps its own copy of the record, so a case stays usable after the argument is gone
// and repeated saves write the same values.
template <class Leaf>
SavedLineCase lineCase(const char* category, Leaf record, QByteArray expected) {
    return {category, CategoryTraits<Leaf>::fileName, [record] { record.save(); },
            [record] { return formatLine(record); }, std::move(expected)};
}

std::vector<SavedLineCase> savedLineCases() {
    // The Util and Repair lines end without a semicolon after the last field, the other four with
    // one. The expected bytes keep that difference, so a change that makes the endings uniform
    // fails here.
    return {
        lineCase("Delivery", Delivery(15000, 3, "белый", "Холодильник", "Атлант", 17, -250, 0, 2),
                 "15000;3;белый;Холодильник;Атлант;17;-250;0;2;\r\n"),
        lineCase("NotDelivery", NotDelivery(0, -1, "", "Чайник", "Bosch", 4, 5, 12),
                 "0;-1;;Чайник;Bosch;4;5;12;\r\n"),
        lineCase("Discount",
                 Discount(9990, 1, "серый", "Пылесос", "Samsung", 3, 2, 8, 1500, "Чёрная пятница"),
                 "9990;1;серый;Пылесос;Samsung;3;2;8;1500;Чёрная пятница;\r\n"),
        lineCase("Gift", Gift(30000, 2, "чёрный", "Телевизор", "LG", 1, 1, 9, 2000, "Кронштейн"),
                 "30000;2;чёрный;Телевизор;LG;1;1;9;2000;Кронштейн;\r\n"),
        lineCase("Util",
                 Util(100, 1, "белый", "Стиральная машина", "Indesit", 5, "Трещина бака", 700, 65),
                 "100;1;белый;Стиральная машина;Indesit;5;Трещина бака;700;65\r\n"),
        lineCase("Repair",
                 Repair(5000, 1, "красный", "Микроволновка", "Midea", 2, "Не греет", 7, "Средняя"),
                 "5000;1;красный;Микроволновка;Midea;2;Не греет;7;Средняя\r\n"),
    };
}

class SavedLine : public InTemporaryDirectory,
                  public ::testing::WithParamInterface<SavedLineCase> {};

TEST_P(SavedLine, FormatsTheExactBytes) { EXPECT_EQ(GetParam().format(), GetParam().expected); }

TEST_P(SavedLine, CreatesAMissingFile) {
    GetParam().save();
    EXPECT_EQ(readAll(GetParam().fileName), GetParam().expected);
}

// Saving twice shows that the second save neither rewrites the first line nor puts a blank one
// between them.
TEST_P(SavedLine, AppendsAfterExistingLinesLeavingThemUntouched) {
    const QByteArray old = "1;2;старая;строка;\r\n";
    write(GetParam().fileName, old);
    GetParam().save();
    GetParam().save();
    EXPECT_EQ(readAll(GetParam().fileName), old + GetParam().expected + GetParam().expected);
}

// Without the added line end the new record would run on from the old text, as in "без конца
// строки15000;3;…", and both lines would be lost to a reader.
TEST_P(SavedLine, EndsAnUnterminatedLastLineFirst) {
    write(GetParam().fileName, "1;2;без конца строки");
    GetParam().save();
    EXPECT_EQ(readAll(GetParam().fileName), "1;2;без конца строки\r\n" + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(EveryCategory, SavedLine, ::testing::ValuesIn(savedLineCases()),
                         [](const auto& info) { return std::string(info.param.category); });

class SaveFailure : public InTemporaryDirectory {};

// A directory called Gift.txt stands where Gift's save expects its file. FAIL() returns from the
// test without throwing a FileError, so the handler below sees only what save() threw.
TEST_F(SaveFailure, ADirectoryInTheFilesPlaceThrowsNamingTheFile) {
    ASSERT_TRUE(QDir().mkdir("Gift.txt"));
    try {
        Gift().save();
        FAIL() << "save into a directory succeeded";
    } catch (const FileError& e) {
        EXPECT_EQ(e.failure().kind, FileFailure::Kind::SaveNotRegularFile) << e.what();
        EXPECT_EQ(e.failure().fileKind, mode_t(S_IFDIR)) << e.what();
        EXPECT_EQ(e.failure().recordFile, QStringLiteral("Gift.txt")) << e.what();
    }
}

// Integer pieces: what a field reads as, and whether the read reports it.
struct IntegerPieceCase {
    const char* piece;
    int32_t value;
    bool parses;
};

void PrintTo(const IntegerPieceCase& c, std::ostream* os) { *os << '"' << c.piece << '"'; }

class IntegerPiece : public ::testing::TestWithParam<IntegerPieceCase> {};

// The piece goes into cost, which starts at 1: an expected 0 therefore proves that a refused piece
// overwrites the old value. Quantity must still read 2, so one bad integer does not stop the
// fields after it.
TEST_P(IntegerPiece, ReadsByTheIntegerRule) {
    Delivery record(1, 1, "", "", "", 1, 1, 1, 1);
    const LineReadResult read = readLine(
        record, QStringLiteral("%1;2;c;n;m;3;4;5;6;").arg(QString::fromUtf8(GetParam().piece)));
    EXPECT_EQ(record.cost, GetParam().value);
    EXPECT_EQ(read.unparsedIntegers, GetParam().parses ? 0 : 1);
    EXPECT_EQ(record.quantity, 2);
}

// A piece is taken whole or not at all: "12a" gives 0, not 12, and 2147483648, one past INT32_MAX,
// gives 0 instead of wrapping or stopping at the limit. ASCII white space around the number is
// dropped, but a no-break space is not, and digits of other scripts are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerPiece,
    ::testing::Values(IntegerPieceCase{" 42 ", 42, true}, IntegerPieceCase{"+7", 7, true},
                      IntegerPieceCase{"-7", -7, true}, IntegerPieceCase{"0", 0, true},
                      IntegerPieceCase{"007", 7, true}, IntegerPieceCase{"\t13\r", 13, true},
                      IntegerPieceCase{"\v\f 9 \n", 9, true},
                      IntegerPieceCase{"2147483647", INT32_MAX, true},
                      IntegerPieceCase{"-2147483648", INT32_MIN, true},
                      IntegerPieceCase{"4.5", 0, false}, IntegerPieceCase{"12a", 0, false},
                      IntegerPieceCase{"1 000", 0, false}, IntegerPieceCase{"", 0, false},
                      IntegerPieceCase{"2147483648", 0, false},
                      IntegerPieceCase{"-2147483649", 0, false},
                      IntegerPieceCase{"99999999999999999999999999", 0, false},
                      IntegerPieceCase{"+-1", 0, false}, IntegerPieceCase{"- 1", 0, false},
                      IntegerPieceCase{"+", 0, false}, IntegerPieceCase{"١٢", 0, false},
                      IntegerPieceCase{"１２", 0, false}, IntegerPieceCase{"1\u00a0", 0, false}),
    [](const auto& info) { return caseNameOf(info.param.piece); });

TEST(LoadLine, KeepsTextsUntrimmed) {
    Discount record;
    readLine(record, QStringLiteral("1;2;  белый ; Пылесос;Samsung ;3;4;5;6;\tАкция ;"));
    EXPECT_EQ(record.color, "  белый ");
    EXPECT_EQ(record.name, " Пылесос");
    EXPECT_EQ(record.mark, "Samsung ");
    EXPECT_EQ(record.discountname, "\tАкция ");
}

// Util has nine fields and the line eleven pieces. The ninth, "5", is the weight; the two after it
// are dropped and do not make the read unclean.
TEST(LoadLine, IgnoresPiecesPastTheLastField) {
    Util record;
    const LineReadResult read =
        readLine(record, QStringLiteral("1;2;c;n;m;3;причина;4;5;лишнее;ещё\r"));
    EXPECT_EQ(record.weight, 5);
    EXPECT_TRUE(read.clean());
}

// The last piece is "65\r", and the integer rule drops the carriage return as white space.
TEST(LoadLine, ReadsTheUtilWeightDespiteATrailingCarriageReturn) {
    Util record;
    EXPECT_TRUE(readLine(record, QStringLiteral("1;2;c;n;m;3;причина;4;65\r")).clean());
    EXPECT_EQ(record.weight, 65);
}

// Repair ends in a text, and texts are not trimmed, so here the carriage return becomes part of
// the value. A caller that wants it gone must cut it off before readLine.
TEST(LoadLine, KeepsTheCarriageReturnOfARepairLinesLastText) {
    Repair record;
    readLine(record, QStringLiteral("1;2;c;n;m;3;причина;4;Средняя\r"));
    EXPECT_EQ(record.repairdifficult, "Средняя\r");
}

// Three pieces for nine fields: the first three are set and the other six keep what the record
// held. The missing integers are not counted as unparsed; only shortLine tells of them.
TEST(LoadLine, AShortLineSetsWhatItHasAndReportsIt) {
    Repair record(9, 9, "c", "n", "m", 9, "d", 9, "r");
    const LineReadResult read = readLine(record, QStringLiteral("1;2;зелёный"));
    EXPECT_TRUE(read.shortLine);
    EXPECT_EQ(read.unparsedIntegers, 0);
    EXPECT_EQ(record.cost, 1);
    EXPECT_EQ(record.quantity, 2);
    EXPECT_EQ(record.color, "зелёный");
    EXPECT_EQ(record.name, "n");
    EXPECT_EQ(record.repairdifficult, "r");
}

// An empty line still counts as one empty piece. It falls to cost, which becomes 0 and is counted
// as unparsed, while quantity keeps its 5.
TEST(LoadLine, AnEmptyLineSetsOnlyTheFirstField) {
    NotDelivery record(5, 5, "c", "n", "m", 5, 5, 5);
    const LineReadResult read = readLine(record, QString());
    EXPECT_TRUE(read.shortLine);
    EXPECT_EQ(read.unparsedIntegers, 1);
    EXPECT_EQ(record.cost, 0);
    EXPECT_EQ(record.quantity, 5);
}

// formatLine does not escape the separator, so "a;b" is written as two pieces. Name takes "a",
// mark takes "b", and the real mark "m" lands in the integer field after them, which reads as 0.
TEST(LoadLine, ASemicolonInATextShiftsTheLaterFields) {
    Gift written(1, 2, "c", "a;b", "m", 3, 4, 5, 6, "g");
    Gift read;
    readLine(read, QString::fromUtf8(formatLine(written)).chopped(2));
    EXPECT_EQ(read.name, "a");
    EXPECT_EQ(read.mark, "b");
    EXPECT_EQ(read.salereceptionpointnumber, 0);
}

// Random records of every category survive save and load, as long as their
// texts hold no separator or line break.
class RoundTrip : public ::testing::Test {
protected:
    // The fixed seed repeats the same records on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random{20261220};

    // Joins none to three pieces, so empty texts occur too. A piece added here must hold no
    // semicolon, carriage return or line feed, or the line would split differently when read.
    std::string text() {
        static const std::vector<std::string> pieces = {
            "Холодильник", "белый", "", " ", "LG", "ё", "x y", "Ѐ—€", "\t", "No Name"};
        std::string s;
        for (int n = std::uniform_int_distribution<int>(0, 3)(random); n > 0; --n)
            s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        return s;
    }
    int32_t number() {
        return std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(random);
    }

    // Fills the record through the field table, so a field added to the table is covered without a
    // change here. The line end is cut off before reading, since Repair's last text would
    // otherwise come back with it. A failed ASSERT leaves only this call, and the next category is
    // still checked.
    template <class Leaf> void check() {
        for (int i = 0; i < 200; ++i) {
            Leaf original;
            for (const auto& field : CategoryTraits<Leaf>::fields) {
                if (field.kind() == FieldKind::Integer)
                    original.*field.integer = number();
                else
                    original.*field.text = text();
            }
            const QString line = QString::fromUtf8(formatLine(original)).chopped(2);
            Leaf back;
            ASSERT_TRUE(readLine(back, line).clean()) << line.toStdString();
            EXPECT_EQ(rowTexts(back), rowTexts(original)) << line.toStdString();
        }
    }
};

TEST_F(RoundTrip, EveryCategoryGivesBackEveryField) {
    check<Delivery>();
    check<NotDelivery>();
    check<Discount>();
    check<Gift>();
    check<Util>();
    check<Repair>();
}

} // namespace
