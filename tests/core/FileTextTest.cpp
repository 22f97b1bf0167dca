#include "FileText.h"
#include "NarrowCodec.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

namespace {

const QString sample = QStringLiteral("1;2;белый;Чайник;Bosch;3;4;5;\r\n");

QByteArray encoded(QStringConverter::Encoding encoding, const QString& text) {
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

struct BomCase {
    const char* name;
    QByteArray bom;
    QStringConverter::Encoding qtEncoding;
    FileEncoding expected;
};

void PrintTo(const BomCase& c, std::ostream* os) { *os << c.name; }

class ByteOrderMark : public ::testing::TestWithParam<BomCase> {};

TEST_P(ByteOrderMark, SelectsTheEncodingAndIsNotPartOfTheText) {
    const BomCase& c = GetParam();
    const DecodedText decoded = decodeFileText(c.bom + encoded(c.qtEncoding, sample));
    EXPECT_EQ(decoded.text, sample);
    EXPECT_EQ(decoded.encoding, c.expected);
    EXPECT_FALSE(decoded.hadInvalidBytes);
}

TEST_P(ByteOrderMark, AloneCountsAsAnEmptyFile) {
    EXPECT_TRUE(decodeFileText(GetParam().bom).text.isEmpty());
}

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

TEST(FileDecoding, InvalidUtf8ReadsAsReplacementCharacters) {
    const DecodedText decoded = decodeFileText("a\xC3(b\xE2\x82;\xFF");
    EXPECT_TRUE(decoded.hadInvalidBytes);
    EXPECT_TRUE(decoded.text.startsWith(QStringLiteral("a\uFFFD(b")));
    EXPECT_TRUE(decoded.text.contains(u';'));
    EXPECT_TRUE(decoded.text.endsWith(QChar(0xFFFD)));
}

TEST(FileDecoding, FallsBackToWindows1251ForInvalidUtf8WithoutAMark) {
    const QByteArray cp1251 = NarrowCodec("CP1251").encode(sample).c_str();
    const DecodedText decoded = decodeFileTextOrWindows1251(cp1251);
    EXPECT_EQ(decoded.text, sample);
    EXPECT_EQ(decoded.encoding, FileEncoding::Windows1251);
}

TEST(FileDecoding, KeepsValidUtf8AndMarkedFilesOutOfTheFallback) {
    EXPECT_EQ(decodeFileTextOrWindows1251(sample.toUtf8()).encoding, FileEncoding::Utf8);
    const DecodedText marked = decodeFileTextOrWindows1251("\xEF\xBB\xBF"
                                                           "a\xFF");
    EXPECT_EQ(marked.encoding, FileEncoding::Utf8Bom);
    EXPECT_TRUE(marked.hadInvalidBytes);
}

TEST(Windows1251, EveryByteAgreesWithIconv) {
    const NarrowCodec iconv1251("CP1251");
    for (int b = 1; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        EXPECT_EQ(decodeWindows1251(QByteArrayView(&byte, 1)),
                  iconv1251.decode(std::string(1, byte)))
            << "byte " << b;
    }
}

struct SplitCase {
    const char* text;
    std::vector<const char*> pieces;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.text));
}

class SplitAtLineFeeds : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAtLineFeeds, CutsAtEveryLineFeedOnly) {
    const QString text = QString::fromUtf8(GetParam().text);
    std::vector<QString> got;
    for (QStringView piece : splitAtLineFeeds(text))
        got.push_back(piece.toString());
    std::vector<QString> expected;
    for (const char* p : GetParam().pieces)
        expected.push_back(QString::fromUtf8(p));
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitAtLineFeeds,
                         ::testing::Values(SplitCase{"", {""}}, SplitCase{"a", {"a"}},
                                           SplitCase{"a\n", {"a", ""}},
                                           SplitCase{"a\r\nb\r\n", {"a\r", "b\r", ""}},
                                           SplitCase{"\n\n", {"", "", ""}},
                                           SplitCase{"a\rb", {"a\rb"}}));

} // namespace
