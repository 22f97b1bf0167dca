// The add command where the narrow code page is Windows-1251: a text with a
// character the code page lacks is refused, naming the column and the
// character, instead of being kept as "?". Run twice by CTest: once with the
// code page fixed in the process, once in a process under the ru_RU.CP1251
// locale (NARROW_FROM_LOCALE set), as the program would run there.
#include "EntryRecord.h"

#include <clocale>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

std::vector<EntryCell> deliveryRow(const QString& color, const QString& name) {
    return {QStringLiteral("100"),
            QStringLiteral("1"),
            color,
            name,
            QStringLiteral("Атлант"),
            QStringLiteral("7"),
            QStringLiteral("15"),
            QStringLiteral("300"),
            QStringLiteral("2")};
}

TEST(EntryUnderWindows1251, TheNarrowCodePageIsWindows1251) {
    EXPECT_EQ(textbridge::narrowCodePage(), "CP1251");
}

struct Lacking {
    const char* name;
    QString color;
    QString item;
    std::vector<std::string> mentions;
};

void PrintTo(const Lacking& c, std::ostream* os) { *os << c.name; }

class LackingCharacter : public ::testing::TestWithParam<Lacking> {};

TEST_P(LackingCharacter, RefusesTheRowNamingTheColumnAndTheCharacter) {
    ASSERT_EQ(textbridge::narrowCodePage(), "CP1251");
    Objects store;
    try {
        appendEntryRecord(store, 0, deliveryRow(GetParam().color, GetParam().item));
        ADD_FAILURE() << "the row was accepted";
    } catch (const std::runtime_error& e) {
        for (const std::string& part : GetParam().mentions)
            EXPECT_THAT(e.what(), HasSubstr(part));
        EXPECT_THAT(e.what(), HasSubstr("CP1251"));
    }
    EXPECT_EQ(store.size(0), 0u);
    EXPECT_EQ(store.pendingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, LackingCharacter,
                         ::testing::Values(Lacking{"umlaut",
                                                   QStringLiteral("Grün"),
                                                   QStringLiteral("Чайник"),
                                                   {"Цвет: ", "«Grün»", "«ü» (U+00FC)"}},
                                           Lacking{"times_sign",
                                                   QStringLiteral("белый"),
                                                   QStringLiteral("Плита 60×40"),
                                                   {"Название: ", "«×» (U+00D7)"}},
                                           Lacking{"emoji",
                                                   QStringLiteral("белый 😀"),
                                                   QStringLiteral("Чайник"),
                                                   {"Цвет: ", "(U+1F600)"}},
                                           Lacking{"lone_surrogate",
                                                   QStringLiteral("белый"),
                                                   QStringLiteral("a") + QChar(0xD800),
                                                   {"Название: ", "U+D800"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// What Windows-1251 holds goes in unchanged, «€» and «№» among it.
TEST(EntryUnderWindows1251, KeepsEveryCharacterTheCodePageHolds) {
    ASSERT_EQ(textbridge::narrowCodePage(), "CP1251");
    const QString color = QStringLiteral("Ёлочный «серый» — € №5");
    Objects store;
    appendEntryRecord(store, 0, deliveryRow(color, QStringLiteral("Чайник")));
    ASSERT_EQ(store.deliv.size(), 1u);
    EXPECT_EQ(store.deliv[0].color.size(), std::size_t(color.size())); // one byte a character
    EXPECT_EQ(CharToSysString(store.deliv[0].color.c_str()), color);
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("NARROW_FROM_LOCALE"))
        std::setlocale(LC_ALL, "");
    else
        textbridge::fixNarrowCodePage("CP1251");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
