// Run once per locale by CTest: the narrow code page comes from the locale
// of the environment, and EXPECTED_CODE_PAGE says which one that must be.
#include "TextBridge.h"

#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(ProcessCodePage, FollowsTheEnvironmentsLocale) {
    const char* expected = std::getenv("EXPECTED_CODE_PAGE");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(textbridge::narrowCodePage(), expected);
}

TEST(ProcessCodePage, CyrillicSurvivesTheRoundTrip) {
    const QString title = QStringLiteral("Название");
    const std::string narrow = SysStringToChar(title);
    const std::size_t bytesPerLetter = textbridge::narrowCodePage() == "UTF-8" ? 2 : 1;
    EXPECT_EQ(narrow.size(), 8 * bytesPerLetter);
    EXPECT_EQ(CharToSysString(narrow.c_str()), title);
}

TEST(ProcessCodePage, IsFixedForTheRun) {
    EXPECT_FALSE(textbridge::fixNarrowCodePage("KOI8-R"));
    EXPECT_EQ(textbridge::narrowCodePage(), std::getenv("EXPECTED_CODE_PAGE"));
}

TEST(ProcessCodePage, ANullPointerGivesEmptyText) {
    EXPECT_EQ(CharToSysString(nullptr), QString());
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
