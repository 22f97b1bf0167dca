#include "NarrowCodec.h"

#include <gtest/gtest.h>

namespace {

const QString title = QStringLiteral("Название");

TEST(NarrowCodecUtf8, KeepsEveryCharacter) {
    const NarrowCodec codec("UTF-8");
    const QString text = QStringLiteral("Холодильник «Атлант» № 5 — €, 😀");
    EXPECT_EQ(codec.decode(codec.encode(text)), text);
    EXPECT_EQ(codec.encode(title).size(), 16u);
}

TEST(NarrowCodecWindows1251, WritesOneBytePerCyrillicLetter) {
    const NarrowCodec codec("CP1251");
    const std::string bytes = codec.encode(title);
    EXPECT_EQ(bytes, "\xCD\xE0\xE7\xE2\xE0\xED\xE8\xE5");
    EXPECT_EQ(codec.decode(bytes), title);
}

TEST(NarrowCodecWindows1251, ACharacterItLacksComesBackAsAQuestionMark) {
    const NarrowCodec codec("CP1251");
    EXPECT_EQ(codec.decode(codec.encode(QStringLiteral("Ёж 😀 ü №1"))), QStringLiteral("Ёж ? ? №1"));
}

// iconv drops these without a word; they must not vanish from the text.
TEST(NarrowCodecWindows1251, ATagCharacterComesBackAsAQuestionMarkToo) {
    const NarrowCodec codec("CP1251");
    const QString tags = QStringLiteral("a") + QString::fromUtf16(u"\xDB40\xDC00") + u'b' +
                         QString::fromUtf16(u"\xDB40\xDC7F");
    EXPECT_EQ(codec.encode(tags), "a?b?");
}

struct EitherCodePage : ::testing::TestWithParam<const char*> {};

TEST_P(EitherCodePage, EmptyTextStaysEmpty) {
    const NarrowCodec codec(GetParam());
    EXPECT_EQ(codec.encode(QString()), "");
    EXPECT_EQ(codec.decode(""), QString());
}

TEST_P(EitherCodePage, ANulCharacterEndsTheNarrowText) {
    const NarrowCodec codec(GetParam());
    const QString withNul = QStringLiteral("Ван") + QChar(u'\0') + QStringLiteral("дер");
    EXPECT_EQ(codec.decode(codec.encode(withNul)), QStringLiteral("Ван"));
}

TEST_P(EitherCodePage, BytesAfterAZeroByteAreNotConverted) {
    const NarrowCodec codec(GetParam());
    const std::string stored("ab\0cd", 5);
    EXPECT_EQ(codec.decode(stored), QStringLiteral("ab"));
}

INSTANTIATE_TEST_SUITE_P(Both, EitherCodePage, ::testing::Values("UTF-8", "CP1251"),
                         [](const auto& info) {
                             return std::string(info.param[0] == 'U' ? "Utf8" : "Windows1251");
                         });

TEST(NarrowCodecUtf8, InvalidBytesDecodeAsReplacementCharacters) {
    const NarrowCodec codec("UTF-8");
    EXPECT_EQ(codec.decode("a\xFF"
                           "b"),
              QStringLiteral("a\uFFFDb"));
}

TEST(NarrowCodec, AnUnknownCodePageIsRefused) {
    EXPECT_THROW(NarrowCodec("NO-SUCH-CODE-PAGE"), std::invalid_argument);
}

} // namespace
