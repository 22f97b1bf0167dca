/*
 * Pins down how bytes become text and back, for whole files, lines and single characters, with
 * Qt's converters and iconv as the yardsticks. decodeFileText takes the encoding from a byte order
 * mark and otherwise reads UTF-8, while decodeCategoryFile judges an unmarked file line by line;
 * the classifyLine tables fix the verdict for one line. encodeText is the way back: it appends to
 * the caller's buffer and returns nullopt, or returns the first character it cannot write and
 * leaves the buffer as it was. The parameterised suites take their inputs from tables, whose rows
 * also supply the test names.
 */
#include "FileText.h"
#include "CaseName.h"
#include "LineEncoding.h"
#include "NarrowCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <gtest/gtest.h>

namespace {

// Mixes ASCII with Cyrillic, so a wrong choice of encoding changes the text, and ends in CRLF, so
// a lost or altered line end shows too.
const QString sample = QStringLiteral("1;2;белый;Чайник;Bosch;3;4;5;\r\n");

// Gives the bytes without a byte order mark, since QStringEncoder writes one only when a flag asks
// for it. Tests that need a mark put it in front themselves.
QByteArray encoded(QStringConverter::Encoding encoding, const QString& text) {
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

// One mark, the Qt encoding of the bytes that follow it, and the FileEncoding the decoder should
// report.
struct BomCase {
    const char* name;
    QByteArray bom;
    QStringConverter::Encoding qtEncoding;
    FileEncoding expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BomCase. A failure then shows the case name instead of a dump of the struct.
void PrintTo(const BomCase& c, std::ostream* os) { *os << c.name; }

class ByteOrderMark : public ::testing::TestWithParam<BomCase> {};

TEST_P(ByteOrderMark, SelectsTheEncodingAndIsNotPartOfTheText) {
    const BomCase& c = GetParam();
    const DecodedText decoded = decodeFileText(c.bom + encoded(c.qtEncoding, sample));
    // Equality also proves the mark was dropped: a mark left in would appear as U+FEFF in front of
    // the sample.
    EXPECT_EQ(decoded.text, sample);
    EXPECT_EQ(decoded.encoding, c.expected);
    EXPECT_FALSE(decoded.hadInvalidBytes);
}

// A file can end right after its mark. With FF FE there are only two bytes to look at, so the
// comparison with the four-byte marks must cope with input shorter than they are.
TEST_P(ByteOrderMark, AloneCountsAsAnEmptyFile) {
    EXPECT_TRUE(decodeFileText(GetParam().bom).text.isEmpty());
}

// The UTF-32LE mark FF FE 00 00 starts with the UTF-16LE mark FF FE, so the longer one has to win
// or the text would be read as UTF-16. Both UTF-32 marks are built with an explicit length of 4,
// because a plain literal would end at its first zero byte.
INSTANTIATE_TEST_SUITE_P(
    EachMark, ByteOrderMark,
    ::testing::Values(
        BomCase{"Utf8", "\xEF\xBB\xBF", QStringConverter::Utf8, FileEncoding::Utf8Bom},
        BomCase{"Utf16LE", "\xFF\xFE", QStringConverter::Utf16LE, FileEncoding::Utf16LE},
        BomCase{"Utf16BE", "\xFE\xFF", QStringConverter::Utf16BE, FileEncoding::Utf16BE},
        BomCase{"Utf32LE", QByteArray("\xFF\xFE\x00\x00", 4), QStringConverter::Utf32LE,
                FileEncoding::Utf32LE},
        BomCase{"Utf32BE", QByteArray("\x00\x00\xFE\xFF", 4), QStringConverter::Utf32BE,
                FileEncoding::Utf32BE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileDecoding, WithoutAMarkReadsUtf8) {
    const DecodedText decoded = decodeFileText(sample.toUtf8());
    EXPECT_EQ(decoded.text, sample);
    EXPECT_EQ(decoded.encoding, FileEncoding::Utf8);
}

// C3 announces a second byte, but "(" is not one, so C3 alone becomes U+FFFD and "(" survives. E2
// 82 is a three-byte character cut short by ";". The test asks only that ";" is kept there,
// leaving open how many replacement characters the two bytes give. The closing FF checks that an
// error in the last byte is not lost.
TEST(FileDecoding, InvalidUtf8ReadsAsReplacementCharacters) {
    const DecodedText decoded = decodeFileText("a\xC3(b\xE2\x82;\xFF");
    EXPECT_TRUE(decoded.hadInvalidBytes);
    EXPECT_TRUE(decoded.text.startsWith(QStringLiteral("a\uFFFD(b")));
    EXPECT_TRUE(decoded.text.contains(u';'));
    EXPECT_TRUE(decoded.text.endsWith(QChar(0xFFFD)));
}

// Suits only text the code page can hold: NarrowCodec writes "?" for a character it lacks and
// stops at a NUL.
QByteArray windows1251(const QString& text) {
    return QByteArray::fromStdString(NarrowCodec("CP1251").encode(text));
}

TEST(CategoryFileDecoding, ReadsAWindows1251FileAsWindows1251) {
    const DecodedText decoded = decodeCategoryFile(windows1251(sample));
    EXPECT_EQ(decoded.text, sample);
    EXPECT_EQ(decoded.encoding, FileEncoding::Windows1251);
    // The sample ends in a line feed, so an empty piece follows its one line. That piece counts as
    // ASCII and does not raise the figure to 2.
    EXPECT_EQ(decoded.windows1251Lines, 1u);
    EXPECT_FALSE(decoded.hadInvalidBytes);
}

TEST(CategoryFileDecoding, KeepsValidUtf8AndMarkedFilesOutOfWindows1251) {
    const DecodedText utf8 = decodeCategoryFile(sample.toUtf8());
    EXPECT_EQ(utf8.text, sample);
    EXPECT_EQ(utf8.encoding, FileEncoding::Utf8);
    EXPECT_EQ(utf8.windows1251Lines, 0u);
    // The mark settles the encoding for the whole file. E1 E5 on the second line would read as two
    // Windows-1251 letters in an unmarked file, but here each byte becomes U+FFFD. The literal is
    // split after BF because the "a" would otherwise be taken as another hex digit of the escape.
    const DecodedText marked = decodeCategoryFile("\xEF\xBB\xBF"
                                                  "a\xFF\n\xE1\xE5");
    EXPECT_EQ(marked.encoding, FileEncoding::Utf8Bom);
    EXPECT_TRUE(marked.hadInvalidBytes);
    EXPECT_EQ(marked.windows1251Lines, 0u);
    EXPECT_EQ(marked.text, QStringLiteral("a\uFFFD\n\uFFFD\uFFFD"));
}

TEST(CategoryFileDecoding, ReadsEachLineOfAMixedFileInItsOwnEncoding) {
    // Earlier versions appended UTF-8 lines to a spreadsheet's Windows-1251.
    const QString first = QStringLiteral("1;2;Чёрный;Телевизор;Рубин;9;1;8;700;Пульт;\r");
    const QString second = QStringLiteral("3;4;ASCII only;b;c;3;4;5;6;\r");
    const QString third = QStringLiteral("5;6;Белый;Чайник;Витязь;2;1;4;100;Кружка;\r");
    // The first line is Windows-1251, the second pure ASCII and the third UTF-8. Each keeps its
    // carriage return, as only the line feed separates lines.
    const DecodedText decoded =
        decodeCategoryFile(windows1251(first) + "\n" + second.toUtf8() + "\n" + third.toUtf8());
    EXPECT_EQ(decoded.text, first + u'\n' + second + u'\n' + third);
    EXPECT_EQ(decoded.encoding, FileEncoding::Utf8); // some non-ASCII line is UTF-8
    // Only the first line counts: an ASCII line reads the same either way and belongs to neither
    // side.
    EXPECT_EQ(decoded.windows1251Lines, 1u);
    EXPECT_FALSE(decoded.hadInvalidBytes);
}

TEST(CategoryFileDecoding, AStrayByteHarmsOnlyItsOwnLine) {
    // In the second line six good Cyrillic letters outweigh one FF, so the line stays UTF-8 and
    // only that byte is replaced. The fourth line has no such letters to speak for UTF-8, so its
    // FF is read as Windows-1251.
    const DecodedText decoded = decodeCategoryFile("1;белый\n2;чёр\xFFный\n3;синий\n4;\xFF\n");
    EXPECT_EQ(decoded.text, QStringLiteral("1;белый\n2;чёр\uFFFDный\n3;синий\n4;я\n"));
    EXPECT_EQ(decoded.encoding, FileEncoding::Utf8);
    EXPECT_EQ(decoded.windows1251Lines, 1u); // "4;\xFF" holds no UTF-8 at all: я
    EXPECT_TRUE(decoded.hadInvalidBytes);
}

TEST(CategoryFileDecoding, TheUnassignedWindows1251ByteCountsAsInvalid) {
    // C0 cannot start a UTF-8 character and 98 is a continuation byte with nothing to continue, so
    // the line goes to Windows-1251. There C0 is a letter, while 98 has no character assigned and
    // reads as U+FFFD. The invalid flag can therefore be set by a Windows-1251 line as well.
    const DecodedText decoded = decodeCategoryFile("\xC0\x98");
    EXPECT_EQ(decoded.text, QStringLiteral("А\uFFFD"));
    EXPECT_EQ(decoded.encoding, FileEncoding::Windows1251);
    EXPECT_TRUE(decoded.hadInvalidBytes);
}

// The raw bytes of one line, without its line feed, and the class they should get.
struct LineClassCase {
    const char* name;
    QByteArray bytes;
    LineClass expected;
};

void PrintTo(const LineClassCase& c, std::ostream* os) { *os << c.name; }

class LineClassification : public ::testing::TestWithParam<LineClassCase> {};

TEST_P(LineClassification, FollowsTheRule) {
    const LineClassCase& c = GetParam();
    // The size is passed explicitly, so the view covers exactly the bytes of the case. Both sides
    // are cast to int so that a failure prints plain numbers for the enum.
    EXPECT_EQ(int(classifyLine(std::string_view(c.bytes.constData(), c.bytes.size()))),
              int(c.expected));
}

// Valid multi-byte characters are weighed against bad bytes. One character against one bad byte is
// a tie and goes to Windows-1251, while six against one stay UTF-8 with invalid bytes. D7 B8
// happens to form a valid pair, but the four bytes after it do not, so 1 against 4 is
// Windows-1251; C2 A8 with three bad bytes after it goes the same way. The last group walks the
// limits of UTF-8: surrogates, overlong forms and values past U+10FFFF are bad, whereas a
// noncharacter is valid.
INSTANTIATE_TEST_SUITE_P(
    Table, LineClassification,
    ::testing::Values(
        LineClassCase{"empty", "", LineClass::Ascii},
        LineClassCase{"ascii", "1;2;white;Kettle;Bosch;3;4;5;6;\r", LineClass::Ascii},
        LineClassCase{"cyrillic_utf8", "1;2;белый;Чайник", LineClass::Utf8},
        LineClassCase{"cyrillic_1251", "1;2;\xE1\xE5\xEB\xFB\xE9", LineClass::Windows1251},
        LineClassCase{"stray_byte_among_utf8", "чёр\xFFный", LineClass::Utf8WithInvalidBytes},
        LineClassCase{"truncated_after_utf8", "€€€ \xE2\x82", LineClass::Utf8WithInvalidBytes},
        LineClassCase{"as_many_bad_bytes_as_characters", "Ж\xFF", LineClass::Windows1251},
        LineClassCase{"1251_forming_a_utf8_pair", "\xD7\xB8\xF0\xED\xFB\xE9", // Чёрный
                      LineClass::Windows1251},
        LineClassCase{"1251_capitals_with_yo", "\xC2\xA8\xC4\xD0\xCE", // ВЁДРО
                      LineClass::Windows1251},
        LineClassCase{"truncated_alone", "a\xE2\x82", LineClass::Windows1251},
        LineClassCase{"lone_lead", "\xD0", LineClass::Windows1251},
        LineClassCase{"stray_continuation", "\x80", LineClass::Windows1251},
        LineClassCase{"overlong", "\xC0\xAF", LineClass::Windows1251},
        LineClassCase{"overlong_three_bytes", "\xE0\x80\xAF", LineClass::Windows1251},
        LineClassCase{"encoded_surrogate", "\xED\xA0\x80", LineClass::Windows1251},
        LineClassCase{"past_U10FFFF", "\xF4\x90\x80\x80", LineClass::Windows1251},
        LineClassCase{"noncharacter", "\xEF\xBF\xBE", LineClass::Utf8},
        LineClassCase{"four_bytes", "\xF0\x9F\x8D\x8F", LineClass::Utf8},
        LineClassCase{"byte_order_mark", "\xEF\xBB\xBF", LineClass::Utf8},
        LineClassCase{"largest_code_point", "\xF4\x8F\xBF\xBF", LineClass::Utf8},
        LineClassCase{"last_before_surrogates", "\xED\x9F\xBF", LineClass::Utf8},
        LineClassCase{"long_ascii_then_1251", QByteArray(100, 'x') + "\xC0",
                      LineClass::Windows1251}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule and Qt's decoder must agree on what is UTF-8, or a line would
// read with replacement characters that the summary does not report.
TEST(LineClassification, AgreesWithTheUtf8Decoder) {
    // These leads sit where the UTF-8 rules change. C2 and DF bound the two-byte leads; E0, ED, F0
    // and F4 narrow the range of the second byte; C0, C1 and F5 cannot start a character. The
    // empty lead lets b1 come first.
    const std::vector<QByteArray> leads = {"",     "a",    "\xC2", "\xDF", "\xE0", "\xED", "\xEF",
                                           "\xF0", "\xF4", "\xF5", "\xC0", "\xC1", "\x80"};
    for (const QByteArray& lead : leads) {
        for (int b1 = 0x70; b1 <= 0xF5; ++b1) {
            // The ends of the continuation range 80 to BF, the inner limits at 8F/90 and 9F/A0
            // where the second byte is restricted, and 41 and C0 from outside the range.
            for (int b2 : {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xB7, 0xBE, 0xBF, 0xC0}) {
                // Each combination is tried bare and with BF after it, so the same start is seen
                // both cut short and complete: F0 90 80 is truncated, F0 90 80 BF is one
                // character.
                for (const QByteArray& bytes :
                     {lead + char(b1) + char(b2), lead + char(b1) + char(b2) + char(0xBF)}) {
                    const std::string_view view(bytes.constData(), bytes.size());
                    const LineClass c = classifyLine(view);
                    // Stateless makes an unfinished character at the end an error instead of
                    // something held back for a next call. ConvertInitialBom keeps a leading mark
                    // as U+FEFF: the loops do produce EF BB BF, which decodeLine must keep, and
                    // without the flag Qt would drop it.
                    QStringDecoder decoder(QStringConverter::Utf8,
                                           QStringConverter::Flag::Stateless |
                                               QStringConverter::Flag::ConvertInitialBom);
                    const QString text = decoder.decode(bytes);
                    // Utf8WithInvalidBytes is left out on purpose: such a line reads as UTF-8 but
                    // still contains errors, so Qt must report one.
                    const bool valid = c == LineClass::Ascii || c == LineClass::Utf8;
                    // hasError describes the decoding done so far, so it is asked only after
                    // decode. An ASSERT stops at the first disagreement, which could otherwise
                    // repeat through thousands of combinations.
                    ASSERT_EQ(!decoder.hasError(), valid) << bytes.toHex().toStdString();
                    if (readsAsUtf8(c)) {
                        EXPECT_EQ(decodeLine(view, c), text) << bytes.toHex().toStdString();
                    } else {
                        EXPECT_EQ(decodeLine(view, c), decodeWindows1251(bytes));
                    }
                }
            }
        }
    }
}

// Dropping a mark is a matter for the start of a file. A line is decoded on its own, so EF BB BF
// in it must stay as U+FEFF or the text would silently lose a character.
TEST(LineDecoding, KeepsAByteOrderMarkInsideALine) {
    EXPECT_EQ(decodeLine("\xEF\xBB\xBF"
                         "a",
                         LineClass::Utf8),
              QStringLiteral("\uFEFFa"));
}

TEST(Windows1251, EveryByteAgreesWithIconv) {
    const NarrowCodec iconv1251("CP1251", NarrowCodec::Engine::Iconv);
    // Starts at 1 because NarrowCodec ends its conversion at a zero byte and would return empty
    // text. The unassigned byte 0x98 is included: both sides must read it alike.
    for (int b = 1; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        EXPECT_EQ(decodeWindows1251(QByteArrayView(&byte, 1)),
                  iconv1251.decode(std::string(1, byte)))
            << "byte " << b;
    }
}

// Every character of the table, and only those, is written, as iconv
// writes it.
TEST(Windows1251Encoding, WritesEveryCharacterOfTheTableAsIconvDoes) {
    const NarrowCodec iconv1251("CP1251", NarrowCodec::Engine::Iconv);
    QString held;
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue; // unassigned: reads as U+FFFD, which Windows-1251 cannot hold
        const char byte = static_cast<char>(b);
        const QString c = decodeWindows1251(QByteArrayView(&byte, 1));
        held += c;
        // A fresh buffer for each byte, since encodeText appends to what is already there.
        QByteArray out;
        ASSERT_EQ(encodeText(c, FileEncoding::Windows1251, out), std::nullopt) << "byte " << b;
        EXPECT_EQ(out, QByteArray(1, byte)) << "byte " << b;
        // Zero is left out of this comparison only: NarrowCodec stops at a NUL and writes nothing,
        // whereas encodeText writes the byte.
        if (b != 0) {
            EXPECT_EQ(out.toStdString(), iconv1251.encode(c)) << "byte " << b;
        }
    }
    // 256 byte values less the skipped 0x98, each reading as one UTF-16 unit.
    EXPECT_EQ(held.size(), 255);
    // The whole table goes through one call as well, NUL included, to show that characters do not
    // disturb each other.
    QByteArray all;
    ASSERT_EQ(encodeText(held, FileEncoding::Windows1251, all), std::nullopt);
    EXPECT_EQ(decodeWindows1251(all), held);
}

TEST(Windows1251Encoding, RefusesEveryOtherCharacterAsIconvLacksIt) {
    const NarrowCodec iconv1251("CP1251", NarrowCodec::Engine::Iconv);
    // Here 0x98 is not skipped, so the table also holds U+FFFD, and the loop below passes over
    // that character.
    QString table;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        table += decodeWindows1251(QByteArrayView(&byte, 1));
    }
    std::vector<char32_t> refused;
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        if (QChar::isSurrogate(c) || table.contains(QChar(c)))
            continue; // U+FFFD too: refused on its own below
        // Two writable characters come first, so a refusal happens after part of the text could
        // have been written. The buffer must still hold just "before".
        const QString text = QStringLiteral("ok") + QChar(c);
        QByteArray out = "before";
        const std::optional<char32_t> bad = encodeText(text, FileEncoding::Windows1251, out);
        ASSERT_EQ(bad, std::optional<char32_t>(c)) << "U+" << std::hex << unsigned(c);
        ASSERT_EQ(out, "before");
        refused.push_back(c);
    }
    // From U+0080 to U+FFFF there are 65408 values. Less 2048 surrogates and the 128 characters
    // that bytes 80 to FF read as, U+FFFD among them, 63232 remain. The total guards against the
    // loop skipping more than it should.
    EXPECT_EQ(refused.size(), 0x10000u - 0x80 - 0x800 - 128);
    // iconv writes "?" for a character the code page lacks; a sample is enough
    // to show that the table and iconv lack the same ones, the table itself
    // being checked against iconv byte by byte above.
    for (std::size_t i = 0; i < refused.size(); i += 61)
        EXPECT_EQ(iconv1251.encode(QString(QChar(refused[i]))), "?") << unsigned(refused[i]);
    // Beyond the BMP the character is a surrogate pair in the QString, yet it must be reported as
    // one code point, not as its first half.
    const char32_t beyond[] = {0x1F600};
    QByteArray out;
    EXPECT_EQ(encodeText(QString::fromUcs4(beyond, 1), FileEncoding::Windows1251, out),
              std::optional<char32_t>(0x1F600));
    EXPECT_EQ(encodeText(u"\uFFFD", FileEncoding::Windows1251, out),
              std::optional<char32_t>(0xFFFD));
    EXPECT_TRUE(out.isEmpty());
}

// Pairs each FileEncoding with the Qt encoding whose bytes serve as the reference.
struct UnicodeEncodingCase {
    const char* name;
    FileEncoding encoding;
    QStringConverter::Encoding qtEncoding;
};

void PrintTo(const UnicodeEncodingCase& c, std::ostream* os) { *os << c.name; }

class UnicodeEncoding : public ::testing::TestWithParam<UnicodeEncodingCase> {};

TEST_P(UnicodeEncoding, WritesTheTextWithoutAMarkAsQtDoes) {
    // The emoji needs a surrogate pair, and U+FFFD and U+FEFF are ordinary characters here: the
    // first is no sign of an error, the second no mark to be dropped.
    const QString text = QStringLiteral("1;2;Чёрный «Атлант» € 😀 \uFFFD \uFEFF;\r\n");
    QByteArray out = "kept";
    ASSERT_EQ(encodeText(text, GetParam().encoding, out), std::nullopt);
    // The text is added after what the buffer held, and no mark is written. Utf8Bom is held to the
    // same bytes as Utf8, so a caller who wants a mark has to add it.
    EXPECT_EQ(out, "kept" + encoded(GetParam().qtEncoding, text));
}

TEST_P(UnicodeEncoding, RefusesAnUnpairedSurrogateAndWritesNothing) {
    // A high half at the end, a low half with no high before it, a high half followed by a letter,
    // and a pair in the wrong order. In the last both halves are unpaired, and the first one,
    // DC00, is reported.
    const std::vector<std::pair<QString, char32_t>> cases = {
        {QStringLiteral("a") + QChar(0xD800), 0xD800},
        {QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b"), 0xDC00},
        {QString(QChar(0xDBFF)) + QStringLiteral("b"), 0xDBFF},
        {QString(QChar(0xDC00)) + QChar(0xD800), 0xDC00},
    };
    for (const auto& [text, surrogate] : cases) {
        QByteArray out = "kept";
        EXPECT_EQ(encodeText(text, GetParam().encoding, out), std::optional<char32_t>(surrogate));
        // The "a" before the surrogate could have been written in some cases, but a refusal must
        // take back or hold off the whole text.
        EXPECT_EQ(out, "kept");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Each, UnicodeEncoding,
    ::testing::Values(
        UnicodeEncodingCase{"Utf8", FileEncoding::Utf8, QStringConverter::Utf8},
        UnicodeEncodingCase{"Utf8Bom", FileEncoding::Utf8Bom, QStringConverter::Utf8},
        UnicodeEncodingCase{"Utf16LE", FileEncoding::Utf16LE, QStringConverter::Utf16LE},
        UnicodeEncodingCase{"Utf16BE", FileEncoding::Utf16BE, QStringConverter::Utf16BE},
        UnicodeEncodingCase{"Utf32LE", FileEncoding::Utf32LE, QStringConverter::Utf32LE},
        UnicodeEncodingCase{"Utf32BE", FileEncoding::Utf32BE, QStringConverter::Utf32BE}),
    [](const auto& info) { return std::string(info.param.name); });

// The code page has its own route to a refusal, so the surrogate rule is checked apart from the
// Unicode encodings.
TEST(Windows1251Encoding, RefusesAnUnpairedSurrogateToo) {
    QByteArray out;
    EXPECT_EQ(encodeText(QString(QChar(0xD801)), FileEncoding::Windows1251, out),
              std::optional<char32_t>(0xD801));
    EXPECT_TRUE(out.isEmpty());
}

// The text and the pieces it should fall into, both as UTF-8.
struct SplitCase {
    const char* text;
    std::vector<const char*> pieces;
};

// PrintToString quotes the text and escapes control characters, so line feeds can be seen in a
// failure message.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.text));
}

class SplitAtLineFeeds : public ::testing::TestWithParam<SplitCase> {};

// Text with n line feeds gives n + 1 pieces, and joining them with line feeds restores it.
TEST_P(SplitAtLineFeeds, CutsAtEveryLineFeedOnly) {
    // Kept in a local because a QStringView does not own its characters: the text has to outlive
    // the pieces. They are copied into QStrings for the comparison.
    const QString text = QString::fromUtf8(GetParam().text);
    std::vector<QString> got;
    for (QStringView piece : splitAtLineFeeds(text))
        got.push_back(piece.toString());
    std::vector<QString> expected;
    for (const char* p : GetParam().pieces)
        expected.push_back(QString::fromUtf8(p));
    EXPECT_EQ(got, expected);
}

// Empty text gives one empty piece, not none. "a\r\nb\r\n" has two line feeds and so three pieces,
// the last one empty; the carriage returns stay with their lines, and a lone one does not cut.
INSTANTIATE_TEST_SUITE_P(Table, SplitAtLineFeeds,
                         ::testing::Values(SplitCase{"", {""}}, SplitCase{"a", {"a"}},
                                           SplitCase{"a\n", {"a", ""}},
                                           SplitCase{"a\r\nb\r\n", {"a\r", "b\r", ""}},
                                           SplitCase{"\n\n", {"", "", ""}},
                                           SplitCase{"a\rb", {"a\rb"}}),
                         [](const auto& info) { return caseNameOf(info.param.text); });

} // namespace
