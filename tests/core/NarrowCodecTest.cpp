/*
 * Checks the conversion between QString and narrow text in a named code page, both ways, along
 * with the search for the first character a code page lacks. Windows-1251 is converted by a
 * built-in table unless the Iconv engine is asked for, and much of the work here compares the two
 * on the same input, since they must be interchangeable. A character the code page lacks becomes a
 * single "?", and a NUL or zero byte ends the conversion. The last test shares one codec between
 * threads.
 */
#include "NarrowCodec.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Eight Cyrillic letters, which makes the sizes easy to check: 16 bytes in UTF-8 and 8 in
// Windows-1251.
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
    // The emoji takes two UTF-16 units but must give one "?", not two. Ё and № are in the code
    // page and come back unchanged.
    EXPECT_EQ(codec.decode(codec.encode(QStringLiteral("Ёж 😀 ü №1"))), QStringLiteral("Ёж ? ? №1"));
}

// iconv drops these without a word; they must not vanish from the text.
TEST(NarrowCodecWindows1251, ATagCharacterComesBackAsAQuestionMarkToo) {
    const NarrowCodec codec("CP1251");
    // The pairs are U+E0000 and U+E007F, the two ends of the tag block. One lies inside the text
    // and one at its end, so a character dropped in either place is noticed.
    const QString tags = QStringLiteral("a") + QString::fromUtf16(u"\xDB40\xDC00") + u'b' +
                         QString::fromUtf16(u"\xDB40\xDC7F");
    EXPECT_EQ(codec.encode(tags), "a?b?");
}

// The parameter is the name of the code page, so each rule below is checked for both.
struct EitherCodePage : ::testing::TestWithParam<const char*> {};

TEST_P(EitherCodePage, EmptyTextStaysEmpty) {
    const NarrowCodec codec(GetParam());
    EXPECT_EQ(codec.encode(QString()), "");
    EXPECT_EQ(codec.decode(""), QString());
}

// The text after the NUL is lost on the way out. Callers that must keep it cannot send it through
// a NarrowCodec.
TEST_P(EitherCodePage, ANulCharacterEndsTheNarrowText) {
    const NarrowCodec codec(GetParam());
    const QString withNul = QStringLiteral("Ван") + QChar(u'\0') + QStringLiteral("дер");
    EXPECT_EQ(codec.decode(codec.encode(withNul)), QStringLiteral("Ван"));
}

TEST_P(EitherCodePage, BytesAfterAZeroByteAreNotConverted) {
    const NarrowCodec codec(GetParam());
    // The length is given because a std::string built from the bare literal would stop at the zero
    // byte, and the test would prove nothing.
    const std::string stored("ab\0cd", 5);
    EXPECT_EQ(codec.decode(stored), QStringLiteral("ab"));
}

INSTANTIATE_TEST_SUITE_P(Both, EitherCodePage, ::testing::Values("UTF-8", "CP1251"),
                         [](const auto& info) {
                             // Test names may not contain the hyphen of "UTF-8", so the parameter
                             // cannot serve as it is. The first letter is enough to tell the two
                             // values apart.
                             return std::string(info.param[0] == 'U' ? "Utf8" : "Windows1251");
                         });

TEST(NarrowCodecUtf8, InvalidBytesDecodeAsReplacementCharacters) {
    const NarrowCodec codec("UTF-8");
    // The literal is split because "b" is a hex digit and would be read as part of the escape.
    EXPECT_EQ(codec.decode("a\xFF"
                           "b"),
              QStringLiteral("a\uFFFDb"));
}

// An empty expected value means the code page holds the whole text.
struct LackCase {
    const char* name;
    QString text;
    std::optional<char32_t> expected;
};

void PrintTo(const LackCase& c, std::ostream* os) { *os << c.name; }

class Windows1251Lacks : public ::testing::TestWithParam<LackCase> {};

// What firstUnrepresentable finds is exactly what encode would turn into
// "?" or drop.
TEST_P(Windows1251Lacks, TheFirstCharacterEncodeWouldNotKeep) {
    const NarrowCodec codec("CP1251");
    EXPECT_EQ(codec.firstUnrepresentable(GetParam().text), GetParam().expected);
    // With nothing lacking, the text must survive the round trip. With something lacking it would
    // come back changed, so there is nothing to compare.
    if (!GetParam().expected) {
        EXPECT_EQ(codec.decode(codec.encode(GetParam().text)), GetParam().text);
    }
}

// The "?" in the first row is a real one and must not be taken for a lost character. Of several
// missing characters the first is reported, and an unpaired surrogate is reported as its own
// value. The pair DB40 DC41 is joined to U+E0041 before it is returned.
INSTANTIATE_TEST_SUITE_P(
    Table, Windows1251Lacks,
    ::testing::Values(
        LackCase{"ascii", QStringLiteral("Bosch 3000 ?"), std::nullopt},
        LackCase{"russian_and_signs", QStringLiteral("Ёлка «Атлант» № 5 — € …"), std::nullopt},
        LackCase{"umlaut", QStringLiteral("Grün"), U'ü'},
        LackCase{"times_sign", QStringLiteral("60×40"), U'×'},
        LackCase{"first_of_several", QStringLiteral("a ß ü"), U'ß'},
        LackCase{"emoji", QStringLiteral("ok 😀"), char32_t(0x1F600)},
        LackCase{"replacement_character", QStringLiteral("a\uFFFD"), char32_t(0xFFFD)},
        LackCase{"tag_character", QStringLiteral("a") + QString::fromUtf16(u"\xDB40\xDC41"),
                 char32_t(0xE0041)},
        LackCase{"lone_high_surrogate", QStringLiteral("a") + QChar(0xD800) + u'b',
                 char32_t(0xD800)},
        LackCase{"lone_low_surrogate", QString(QChar(0xDC00)), char32_t(0xDC00)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NarrowCodecWindows1251, FindsEveryCharacterOfTheBmpThatEncodeTurnsIntoAQuestionMark) {
    const NarrowCodec codec("CP1251");
    // Steps of 7 try about 9300 characters, enough for a comparison that needs a round trip for
    // each.
    for (char32_t c = 0x80; c <= 0xFFFF; c += 7) {
        if (QChar::isSurrogate(c))
            continue;
        const QString text{QChar(char16_t(c))};
        // The loop starts above ASCII, so no tested character is itself a "?", and a changed
        // result can only mean a loss.
        const bool lost = codec.decode(codec.encode(text)) != text;
        EXPECT_EQ(codec.firstUnrepresentable(text).has_value(), lost) << unsigned(c);
    }
}

TEST(NarrowCodecUtf8, LacksOnlyUnpairedSurrogates) {
    const NarrowCodec codec("UTF-8");
    // UTF-8 can write U+FFFD like any other character, so unlike in Windows-1251 it is not
    // reported.
    EXPECT_EQ(codec.firstUnrepresentable(QStringLiteral("Grün 60×40 😀 \uFFFD")), std::nullopt);
    EXPECT_EQ(codec.firstUnrepresentable(QStringLiteral("a") + QChar(0xDBFF)),
              std::optional<char32_t>(0xDBFF));
}

TEST(NarrowCodec, AnUnknownCodePageIsRefused) {
    // The name is checked in the constructor, so a codec that exists has a code page it can use.
    // Both engines refuse in the same way.
    EXPECT_THROW(NarrowCodec("NO-SUCH-CODE-PAGE"), std::invalid_argument);
    EXPECT_THROW(NarrowCodec("NO-SUCH-CODE-PAGE", NarrowCodec::Engine::Iconv),
                 std::invalid_argument);
}

// The table is chosen whatever the case of the name, but an explicit Iconv engine overrides it.
// The comparisons below depend on that, as they need both routes for one code page.
TEST(NarrowCodec, TakesTheTableForWindows1251UnderEitherNameOnly) {
    for (const char* name : {"CP1251", "cp1251", "WINDOWS-1251", "windows-1251"}) {
        EXPECT_TRUE(NarrowCodec(name).usesTable()) << name;
        EXPECT_FALSE(NarrowCodec(name, NarrowCodec::Engine::Iconv).usesTable()) << name;
    }
    for (const char* name : {"UTF-8", "KOI8-R", "CP1252", "CP866"})
        EXPECT_FALSE(NarrowCodec(name).usesTable()) << name;
}

// The table stands in for iconv: every conversion must give iconv's bytes
// and text, whatever goes in.
class Windows1251Table : public ::testing::Test {
protected:
    const NarrowCodec table{"CP1251"};
    const NarrowCodec iconv{"CP1251", NarrowCodec::Engine::Iconv};
};

TEST_F(Windows1251Table, DecodesEveryByteAsIconvDoes) {
    // Without the table both codecs would run iconv, and the comparison would pass without testing
    // anything.
    ASSERT_TRUE(table.usesTable());
    for (int b = 1; b < 256; ++b) {
        // The letters on either side show that a byte without a character does not swallow its
        // neighbours.
        const std::string bytes = {'a', static_cast<char>(b), 'z'};
        EXPECT_EQ(table.decode(bytes), iconv.decode(bytes)) << "byte " << b;
    }
    // The zero byte is tried apart, with a length given so that the literal is not cut there. What
    // follows it must be left out by both engines.
    EXPECT_EQ(table.decode(std::string("\xC0\0\xC1", 3)),
              iconv.decode(std::string("\xC0\0\xC1", 3)));
}

TEST_F(Windows1251Table, EncodesAndFindsEveryCharacterAsIconvDoes) {
    std::vector<QString> texts;
    for (char32_t c = 1; c <= 0xFFFF; ++c)
        texts.emplace_back(QChar(char16_t(c))); // lone surrogates included
    // The first and last code points beyond the BMP, an emoji, and three from the tag block, which
    // iconv treats differently from other missing characters.
    for (char32_t c : {0x10000u, 0x1F600u, 0xE0000u, 0xE0041u, 0xE007Fu, 0x10FFFFu})
        texts.push_back(QString::fromUcs4(&c, 1));
    // Surrogates next to each other, and characters around a NUL.
    texts.push_back(QString::fromUtf16(u"\xD800\xD800\xDC00\xDC00"));
    texts.push_back(QString::fromUtf16(u"\xDBFF") + u'a');
    texts.push_back(QStringLiteral("Ёж") + QChar(u'\0') + QStringLiteral("ü"));
    texts.push_back(QStringLiteral("«Атлант» № 5 — € 60×40 Grün 😀"));
    for (const QString& text : texts) {
        // None of the texts is empty, so there is a first unit to name. Beyond the BMP it is the
        // high half of the pair.
        const unsigned first = text.at(0).unicode();
        ASSERT_EQ(table.encode(text), iconv.encode(text)) << "U+" << std::hex << first;
        ASSERT_EQ(table.firstUnrepresentable(text), iconv.firstUnrepresentable(text))
            << "U+" << std::hex << first;
    }
}

// The load reads round-trip UTF-8 into narrow text straight from its bytes:
// that must be what encoding the decoded text gives, in every code page.
TEST(NarrowCodec, EncodesRoundTripUtf8AsItsDecodedText) {
    // Covers one to four bytes per character, a mark inside the text, a tag character, and C2 98,
    // a control character whose value is the unassigned byte of Windows-1251. The text with a zero
    // byte is given its length: 4 bytes, the zero, then 10 make 15.
    std::vector<std::string> samples = {
        "",
        "Bosch 3000",
        "Холодильник «Атлант» № 5 — € …",
        "Ёж ё Ђ ђ Ґ ґ Ў ў",
        "Grün 60×40 ß",
        std::string("a\xEF\xBB\xBF") + "b", // a mark inside the text
        "\xF0\x9F\x98\x80 \xF3\xA0\x81\x81 \xF4\x8F\xBF\xBD",
        "\xE0\xA4\x85\xE2\x82\xAC\xEF\xBF\xBD",
        std::string("до\0после", 15),
        "\xC2\x80\xC2\x98\xC2\xA0\xDF\xBF",
    };
    // Sixteen bytes a hundred times over, 1600 in all, with a letter Windows-1251 lacks in every
    // round.
    std::string longer; // past any buffer a conversion keeps aside
    for (int i = 0; i < 100; ++i)
        longer += "Жёлтый ü ";
    samples.push_back(longer);
    for (const char* codePage : {"UTF-8", "CP1251", "KOI8-R", "CP866"}) {
        for (const NarrowCodec::Engine engine :
             {NarrowCodec::Engine::Fastest, NarrowCodec::Engine::Iconv}) {
            const NarrowCodec codec(codePage, engine);
            for (const std::string& utf8 : samples) {
                // The size is passed so that the sample with a zero byte is decoded whole. Where
                // to stop is then up to the two conversions, which must agree.
                const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
                EXPECT_EQ(codec.encodeUtf8(utf8), codec.encode(text))
                    << codePage << " " << int(engine) << " " << utf8;
            }
        }
    }
    // Every character of the BMP beyond ASCII, one at a time, in the table.
    const NarrowCodec table("CP1251");
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        // A lone surrogate has no valid UTF-8 form, so there would be no round trip to compare.
        if (QChar::isSurrogate(c))
            continue;
        const QString text{QChar(char16_t(c))};
        const QByteArray utf8 = text.toUtf8();
        ASSERT_EQ(table.encodeUtf8(std::string_view(utf8.constData(), std::size_t(utf8.size()))),
                  table.encode(text))
            << unsigned(c);
    }
}

// Conversions on several threads at once each keep their own state: a
// character one thread's iconv could not convert must not leave another
// thread's conversion in a broken state.
TEST(NarrowCodecIconv, ConvertsOnSeveralThreadsAtOnceAsOnOne) {
    // KOI8-R has no table, so this codec runs iconv, and all four threads share the one object.
    const NarrowCodec koi8("KOI8-R");
    const QString text = QStringLiteral("Холодильник Grün ü 😀 №");
    // The reference results are made on this thread before the others start.
    const std::string expected = koi8.encode(text);
    const QString back = koi8.decode(expected);
    const std::optional<char32_t> lacking = koi8.firstUnrepresentable(text);
    std::vector<std::thread> threads;
    threads.reserve(4);
    // The threads only count mismatches; the test judges the total once they are done.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (koi8.encode(text) != expected || koi8.decode(expected) != back ||
                    koi8.firstUnrepresentable(text) != lacking)
                    ++wrong;
            }
        });
    }
    // Every thread must be joined before the total is read, and before the locals they refer to go
    // out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // KOI8-R lacks ü, the emoji and №, so each round goes through failed conversions, the case
    // that could leave a converter in a bad state.
    EXPECT_EQ(back, QStringLiteral("Холодильник Gr?n ? ? ?"));
    EXPECT_EQ(lacking, std::optional<char32_t>(U'ü'));
}

} // namespace
