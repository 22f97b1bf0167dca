// The wording of the summaries after a load, a save and a refresh: the
// layers count, the catalogue says it.
#include "SummaryMessages.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <array>
#include <string>

namespace {

// The summary's text lists each doubtful line once, whether it is short, has
// an integer that reads as 0, or both, and says «и другие» only when more
// lines were doubtful than it lists.
struct SummaryCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique there and hold only letters, digits and underscores, or GoogleTest rejects
    // it.
    const char* name;
    QByteArray bytes;
    const char* expected; // the line about Delivery.txt
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the struct as raw bytes instead of the case's name.
void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.name; }

class SummaryText : public ::testing::TestWithParam<SummaryCase> {};

// Runs the real parser and feeds its summary to the message, so a change in either can fail a
// case. Only the first category gets bytes. The others stay empty, and whatever the text says of
// them is filtered out by file name.
TEST_P(SummaryText, NamesTheDoubtfulLines) {
    std::array<QByteArray, CategoryCount> contents;
    contents[0] = GetParam().bytes;
    const QString text = messages::loadSummaryText(
        parseCategoryContents(contents, defaultCategoryFileNames()).summary);
    const QStringList lines = text.split(u'\n').filter(QStringLiteral("Delivery.txt"));
    // Exactly one line may mention the file. This has to be an ASSERT, because the next statement
    // reads lines[0], which does not exist when the filter finds nothing.
    ASSERT_EQ(lines.size(), 1) << text.toStdString();
    EXPECT_EQ(lines[0].toStdString(), GetParam().expected);
}

// A complete line: nine fields, each closed by a semicolon, with text in the third to fifth and
// integers elsewhere. Its own newline makes whatever is appended start on the next line.
const char* const good = "1;2;c;n;m;3;4;5;6;\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SummaryText,
    ::testing::Values(
        SummaryCase{"one_line_short_and_not_a_number", QByteArray(good) + "x\n",
                    "Delivery.txt: неполных строк — 1, строк с нечисловым значением (прочитано как "
                    "0) — 1; строка 2."},
        SummaryCase{"five_lines_of_both_kinds", "x\nx\nx\nx\nx\n",
                    "Delivery.txt: неполных строк — 5, строк с нечисловым значением (прочитано как "
                    "0) — 5; строки 1, 2, 3, 4, 5."},
        SummaryCase{"six_doubtful_lines",
                    QByteArray("x\n1;2\nx;2;c;n;m;3;4;5;6;\n") + good + "x\nx\nx\n",
                    "Delivery.txt: неполных строк — 5, строк с нечисловым значением (прочитано как "
                    "0) — 5; строки 1, 2, 3, 5, 6 и другие."},
        SummaryCase{"windows1251_lines",
                    QByteArray(good) + "1;2;\xE1\xE5\xEB\xFB\xE9;n;m;3;4;5;6;\n" +
                        "1;2;\xD7\xB8\xF0\xED\xFB\xE9;n;m;3;4;5;6;\n",
                    "Delivery.txt: строк в кодировке Windows-1251 — 2."}),
    [](const auto& info) { return std::string(info.param.name); });

struct SaveCase {
    const char* name;
    // Indexed by category, like the array below. A case that gives {} leaves every count at zero.
    std::array<std::size_t, CategoryCount> written{};
    std::array<std::size_t, CategoryCount> rewritten{};
    const char* expected;
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class SaveSummaryText : public ::testing::TestWithParam<SaveCase> {};

// Copies the two arrays into an otherwise default summary, so the text under test depends on these
// counts alone.
TEST_P(SaveSummaryText, CountsWhatWentIn) {
    SaveSummary summary;
    summary.written = GetParam().written;
    summary.rewritten = GetParam().rewritten;
    EXPECT_EQ(messages::saveSummaryText(summary).toStdString(), GetParam().expected);
}

// Only categories with a count above zero appear in the brackets: {2, 0, 0, 1, 0, 0} gives the
// total 3 and names just the first and the fourth. Each sentence is left out when its own array is
// all zeros, and the text for nothing new appears only when both are.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveSummaryText,
    ::testing::Values(SaveCase{"nothing_new", {}, {}, "Новых записей для сохранения нет."},
                      SaveCase{"records_of_two_categories",
                               {2, 0, 0, 1, 0, 0},
                               {},
                               "Сохранено записей: 3 (С доставкой — 2, С подарком — 1)."},
                      SaveCase{"lines_changed_only",
                               {},
                               {0, 0, 0, 0, 0, 4},
                               "Изменено строк в файлах: 4 (На ремонт — 4)."},
                      SaveCase{
                          "records_and_lines_changed",
                          {0, 1, 0, 0, 0, 0},
                          {0, 0, 2, 0, 0, 0},
                          "Сохранено записей: 1 (Без доставки — 1). Изменено строк в файлах: 2 (Со "
                          "скидкой — 2)."}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefreshCase {
    const char* name;
    RefreshSummary summary;
    const char* expected;
};

void PrintTo(const RefreshCase& c, std::ostream* out) { *out << c.name; }

class RefreshSummaryText : public ::testing::TestWithParam<RefreshCase> {};

// The file names are passed in because the text may have to name a file that was read anew, while
// the summary marks it only by category index.
TEST_P(RefreshSummaryText, SaysWhatChangedElsewhere) {
    EXPECT_EQ(
        messages::refreshSummaryText(GetParam().summary, defaultCategoryFileNames()).toStdString(),
        GetParam().expected);
}

// The additions sit in category 0 and the change in category 4, so the expected «добавлено 3,
// изменено 1» comes out only if the counts are gathered across categories. Changing these numbers
// means changing the expected texts in the table below.
RefreshSummary refreshed(RefreshSummary::Source source = RefreshSummary::Source::Files) {
    RefreshSummary summary;
    summary.source = source;
    summary.refreshed[0] = summary.refreshed[4] = true;
    summary.added[0] = 3;
    summary.changed[4] = 1;
    return summary;
}

// Starts from refreshed(), so the sentence with the counts must stay the same and the two further
// sentences follow it. Index 4 is what puts «Util.txt» into the expected text.
RefreshSummary withConflictsAndAFileReadAnew() {
    RefreshSummary summary = refreshed();
    summary.conflicts[0] = 2;
    summary.readAnew[4] = true;
    return summary;
}

// A default summary must give an empty string, not a sentence full of zeros. The first two filled
// cases differ only in their source, which changes the opening words and nothing else.
INSTANTIATE_TEST_SUITE_P(
    Table, RefreshSummaryText,
    ::testing::Values(RefreshCase{"nothing_refreshed", {}, ""},
                      RefreshCase{"from_the_files", refreshed(),
                                  "Из файлов: добавлено 3, изменено 1, удалено 0."},
                      RefreshCase{"from_a_database", refreshed(RefreshSummary::Source::Database),
                                  "Из базы: добавлено 3, изменено 1, удалено 0."},
                      RefreshCase{"with_conflicts_and_a_file_read_anew",
                                  withConflictsAndAFileReadAnew(),
                                  "Из файлов: добавлено 3, изменено 1, удалено 0. Изменены в файле "
                                  "поверх ваших несохранённых исправлений: 2 — отмечены в "
                                  "таблице, решите при сохранении. Файл «Util.txt» заменён "
                                  "другим и прочитан заново."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// What an import or an export moved: the total, each category by its
// caption, and the files an import did not find.
struct TransferCase {
    const char* name;
    messages::Transfer transfer;
    std::array<std::size_t, CategoryCount> records;
    // A true entry makes the text say «нет файла» for that category in place of a number. The
    // export case leaves them all false with {}.
    std::array<bool, CategoryCount> fileMissing;
    const char* expected;
    // Defined as a friend inside the struct, it is still found by argument-dependent lookup, just
    // like the free functions above.
    friend void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.name; }
};

class TransferSummaryText : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferSummaryText, CountsEachCategory) {
    EXPECT_EQ(messages::transferSummaryText(GetParam().transfer, GetParam().records,
                                            GetParam().fileMissing)
                  .toStdString(),
              GetParam().expected);
}

// Unlike the summary of a save, this one lists categories with a zero count too, as «Без доставки:
// 0» shows. For the export the total is 1 + 2 + 3 + 4 + 5 + 6 = 21.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferSummaryText,
    ::testing::Values(
        TransferCase{"import",
                     messages::Transfer::Import,
                     {200, 0, 1000, 0, 0, 3},
                     {false, false, false, false, false, true},
                     "Импортировано записей: 1203 (С доставкой: 200, Без доставки: 0, Со "
                     "скидкой: 1000, С подарком: 0, На утилизацию: 0, На ремонт: нет файла)."},
        TransferCase{"export",
                     messages::Transfer::Export,
                     {1, 2, 3, 4, 5, 6},
                     {},
                     "Выгружено записей: 21 (С доставкой: 1, Без доставки: 2, Со скидкой: 3, С "
                     "подарком: 4, На утилизацию: 5, На ремонт: 6)."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
