// Which encoding a save appends in, decided on real files: by the mark, else
// Windows-1251 only when every line that is not plain ASCII reads as
// Windows-1251; and counted once, so that what a load counted is not read
// again.
#include "AppendEncoding.h"
#include "NarrowCodec.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

namespace {

QByteArray windows1251(const char* utf8) {
    return QByteArray::fromStdString(NarrowCodec("CP1251").encode(QString::fromUtf8(utf8)));
}

const QByteArray utf8Line = "1;2;Чёрный;Чайник;Витязь;3;4;5;6;\r\n";
const QByteArray cp1251Line = windows1251("1;2;Чёрный;Чайник;Витязь;3;4;5;6;\r\n");
const QByteArray asciiLine = "1;2;white;Kettle;Bosch;3;4;5;6;\r\n";

QByteArray times(const QByteArray& line, int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += line;
    return out;
}

struct AppendCase {
    const char* name;
    QByteArray bytes;
    FileEncoding expected;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

std::vector<AppendCase> cases() {
    const QByteArray longUtf8 = "1;2;" + times("Ж", 100000) + ";n;m;3;4;5;6;";
    const QByteArray longCp1251 = "1;2;" + windows1251("Жёлтый") + times("\xE6", 200000) + ";n;";
    std::vector<AppendCase> all = {
        {"empty", "", FileEncoding::Utf8},
        {"ascii_only", times(asciiLine, 100), FileEncoding::Utf8},
        {"utf8", times(utf8Line, 3), FileEncoding::Utf8},
        {"windows1251", times(cp1251Line, 3), FileEncoding::Windows1251},
        {"windows1251_without_a_final_line_end", cp1251Line + cp1251Line.chopped(2),
         FileEncoding::Windows1251},
        {"earlier_version_windows1251_then_utf8", times(cp1251Line, 5) + times(utf8Line, 2),
         FileEncoding::Utf8},
        // One UTF-8 line makes the file UTF-8, wherever it stands.
        {"utf8_then_windows1251_last", utf8Line + cp1251Line + asciiLine, FileEncoding::Utf8},
        {"windows1251_far_behind_ascii", cp1251Line + times(asciiLine, 20000),
         FileEncoding::Windows1251},
        {"utf8_far_behind_ascii", cp1251Line + utf8Line + times(asciiLine, 20000),
         FileEncoding::Utf8},
        {"stray_byte_in_the_last_utf8_line", cp1251Line + "1;2;Чёр\xFFный;n;m;3;4;5;6;\r\n",
         FileEncoding::Utf8},
        {"utf8_line_longer_than_a_block", cp1251Line + longUtf8, FileEncoding::Utf8},
        {"windows1251_line_longer_than_a_block", asciiLine + longCp1251 + "\r\n" + asciiLine,
         FileEncoding::Windows1251},
        {"utf8_before_a_windows1251_line_longer_than_a_block",
         utf8Line + longCp1251 + "\r\n" + asciiLine, FileEncoding::Utf8},
        // Only the whole line tells: its last block alone looks like Windows-1251.
        {"utf8_line_whose_last_block_holds_only_bad_bytes",
         cp1251Line + times("Ж", 40000) + QByteArray(70000, 'x') + "\xFF\xFF;\r\n" + asciiLine,
         FileEncoding::Utf8},
        {"windows1251_line_at_the_very_start", cp1251Line.chopped(2), FileEncoding::Windows1251},
        {"utf8_mark", "\xEF\xBB\xBF" + cp1251Line, FileEncoding::Utf8Bom},
        {"utf8_mark_only", "\xEF\xBB\xBF", FileEncoding::Utf8Bom},
        {"utf16le_mark",
         QByteArray("\xFF\xFE"
                    "1\0;\0",
                    6),
         FileEncoding::Utf16LE},
        {"utf16le_mark_only", "\xFF\xFE", FileEncoding::Utf16LE},
        {"utf16be_mark",
         QByteArray("\xFE\xFF\0"
                    "1\0;",
                    6),
         FileEncoding::Utf16BE},
        {"utf16be_mark_only", "\xFE\xFF", FileEncoding::Utf16BE},
        {"utf32le_mark",
         QByteArray("\xFF\xFE\0\0"
                    "1\0\0\0",
                    8),
         FileEncoding::Utf32LE},
        {"utf32le_mark_only", QByteArray("\xFF\xFE\0\0", 4), FileEncoding::Utf32LE},
        {"utf32be_mark",
         QByteArray("\0\0\xFE\xFF\0\0\0"
                    "1",
                    8),
         FileEncoding::Utf32BE},
        {"utf32be_mark_only", QByteArray("\0\0\xFE\xFF", 4), FileEncoding::Utf32BE},
    };
    // A multi-byte character or a run of Windows-1251 cut by a block's edge
    // at every offset: the line is judged whole all the same.
    for (int shift = 0; shift < 4; ++shift) {
        const QByteArray pad(shift, 'x');
        all.push_back({"utf8_across_block_edges", cp1251Line + pad + longUtf8, FileEncoding::Utf8});
        all.push_back({"windows1251_across_block_edges", asciiLine + pad + longCp1251,
                       FileEncoding::Windows1251});
    }
    return all;
}

class AppendEncoding : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendEncoding, FollowsTheMarkOrTheNonAsciiLinesThroughout) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Delivery.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(GetParam().bytes), GetParam().bytes.size());
    file.close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const FileEncoding got = appendEncodingOf(fd, GetParam().bytes.size());
    ::close(fd);
    EXPECT_EQ(int(got), int(GetParam().expected)) << encodingName(got).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, AppendEncoding, ::testing::ValuesIn(cases()), [](const auto& info) {
    return std::string(info.param.name) + "_" + std::to_string(info.index);
});

// What a load counted stands for the bytes it counted; only the lines after
// them are read, and the whole file again when it is shorter than counted.
TEST(AppendEncodingTally, CountsOnlyTheLinesAfterThoseCountedBefore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Delivery.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray counted = times(cp1251Line, 3);
    ASSERT_EQ(file.write(counted + cp1251Line), counted.size() + cp1251Line.size());
    file.close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const qint64 size = counted.size() + cp1251Line.size();
    // Said to hold a UTF-8 line in its counted part: UTF-8, unread.
    EncodingTally said{true, quint64(counted.size()), true, false};
    EXPECT_EQ(int(appendEncodingOf(fd, size, said)), int(FileEncoding::Utf8));
    const EncodingTally after = tallyOf(fd, size, said);
    EXPECT_EQ(after.size, quint64(size));
    EXPECT_TRUE(after.windows1251) << "the line after the counted ones";
    // Counted further than the file reaches now: read afresh.
    said.size = quint64(size) + 100;
    EXPECT_EQ(int(appendEncodingOf(fd, size, said)), int(FileEncoding::Windows1251));
    ::close(fd);

    // A save's own lines go into the tally in the encoding they took.
    const EncodingTally appended =
        tallyAppended({true, 10, false, false}, utf8Line, FileEncoding::Utf8, 10 + utf8Line.size());
    EXPECT_TRUE(appended.utf8);
    EXPECT_EQ(appended.size, quint64(10 + utf8Line.size()));
}

TEST(AppendEncodingOfUnreadable, ThrowsARuntimeError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_THROW(appendEncodingOf(fd, 100), std::runtime_error);
    ::close(fd);
}

} // namespace
