// The load command on category files that were edited by hand, saved by the
// wrong program or are not files at all. Every bad file must load without a
// crash into the records the format defines for it, with a summary that
// counts what could not be read; a path that is not a regular file must be
// refused at once, naming the file.

#include "CategoryDirectory.h"
#include "FileFailure.h"

#include "FileText.h"
#include "SummaryMessages.h"
#include "TextBridge.h"
#include "Windows1251.h"

#include <QStringEncoder>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string narrow(const QString& text) { return SysStringToChar(text); }
std::string narrow(const char* utf8) { return SysStringToChar(QString::fromUtf8(utf8)); }

struct Loaded {
    const Objects& store;
    const FileLoadSummary& summary;
};

struct BadFile {
    std::string name;
    int category;
    QByteArray bytes;
    std::size_t records;
    std::size_t shortLines;
    std::size_t unparsedLines;
    FileEncoding encoding;
    std::function<void(const Loaded&)> check = [](const Loaded&) {};
};

// The text with every "|" turned into a NUL byte.
QByteArray withNuls(const char* text) { return QByteArray(text).replace('|', '\0'); }

QByteArray encoded(const char* utf8, QStringConverter::Encoding encoding, bool mark) {
    QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom
                                          : QStringConverter::Flag::Default);
    return encoder.encode(QString::fromUtf8(utf8));
}

// What the format makes of random bytes, counted without the parser: lines
// cut at LF, one CR dropped from each, blank lines skipped, and a line with
// fewer separators than the category has fields counted as short.
std::pair<std::size_t, std::size_t> expectedLinesOf(const QByteArray& bytes, int fields) {
    std::size_t records = 0, shortLines = 0;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        ++records;
        if (line.count(';') < fields - 1)
            ++shortLines;
    }
    return {records, shortLines};
}

BadFile randomBinary() {
    std::mt19937 random(20240601);
    QByteArray bytes(qsizetype(64) * 1024, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(random() & 0xFF);
    bytes[0] = 'x'; // no byte-order mark by chance
    const auto [records, shortLines] = expectedLinesOf(bytes, fieldCount<Repair>);
    BadFile file{"random_binary", 5, bytes, records, shortLines, 0, FileEncoding::Windows1251};
    file.unparsedLines = std::size_t(-1); // checked below: random lines rarely parse
    file.check = [records = records](const Loaded& loaded) {
        EXPECT_GT(loaded.summary.unparsedLines, records / 2);
        EXPECT_LE(loaded.summary.unparsedLines, records);
    };
    return file;
}

std::vector<BadFile> invalidUtf8Cases() {
    const std::vector<std::pair<std::string, QByteArray>> kinds = {
        {"stray_continuation", "\x80"},         {"lead_without_tail", "\xD0"},
        {"overlong_slash", "\xC0\xAF"},         {"encoded_surrogate", "\xED\xA0\x80"},
        {"beyond_U10FFFF", "\xF4\x90\x80\x80"}, {"byte_FF", "\xFF"},
        {"truncated_three_bytes", "\xE2\x82"},
    };
    std::vector<BadFile> cases;
    for (const auto& [kind, bad] : kinds) {
        const QByteArray color = "a" + bad + "b";
        const QByteArray line = "5;1;" + color + ";Утюг;M;1;2;3;4;\r\n";
        // With a UTF-8 mark the file is UTF-8 for sure: the bad bytes read as
        // U+FFFD and the rest of the line is untouched.
        cases.push_back({"invalid_utf8_" + kind + "_marked", 0, "\xEF\xBB\xBF" + line, 1, 0, 0,
                         FileEncoding::Utf8Bom, [](const Loaded& loaded) {
                             const Delivery& r = loaded.store.deliv[0];
                             EXPECT_TRUE(loaded.summary.invalidBytes);
                             EXPECT_EQ(r.color.front(), 'a');
                             EXPECT_EQ(r.color.back(), 'b');
                             EXPECT_NE(r.color.find(narrow(QString(QChar(0xFFFD)))),
                                       std::string::npos);
                             EXPECT_EQ(r.name, narrow("Утюг"));
                             EXPECT_EQ(r.cost, 5);
                             EXPECT_EQ(r.deliverytime, 4);
                         }});
        // Without a mark, a line that is not UTF-8 and holds no UTF-8
        // beyond ASCII is a spreadsheet's Windows-1251, one character per byte.
        cases.push_back({"invalid_utf8_" + kind + "_unmarked", 0,
                         "5;1;" + color + ";M;N;1;2;3;4;\n", 1, 0, 0, FileEncoding::Windows1251,
                         [color](const Loaded& loaded) {
                             const Delivery& r = loaded.store.deliv[0];
                             EXPECT_EQ(loaded.summary.windows1251Lines, 1u);
                             EXPECT_EQ(r.color, narrow(decodeWindows1251(color)));
                             EXPECT_EQ(r.deliverytime, 4);
                         }});
    }
    return cases;
}

std::vector<BadFile> unicodeCases() {
    const char* text = "10;1;Серый;Пылесос;Вихрь;3;Разбит корпус;250;7\r\n"
                       "20;2;Белый;Утюг;Ёлка;1;Сгорел;50;2\r\n";
    auto readsBoth = [](const Loaded& loaded) {
        ASSERT_EQ(loaded.store.uti.size(), 2u);
        EXPECT_EQ(loaded.store.uti[0].name, narrow("Пылесос"));
        EXPECT_EQ(loaded.store.uti[0].defectcause, narrow("Разбит корпус"));
        EXPECT_EQ(loaded.store.uti[0].weight, 7);
        EXPECT_EQ(loaded.store.uti[1].mark, narrow("Ёлка"));
        EXPECT_EQ(loaded.store.uti[1].weight, 2);
    };
    using E = QStringConverter;
    std::vector<BadFile> cases = {
        {"utf16le_marked", 4, encoded(text, E::Utf16LE, true), 2, 0, 0, FileEncoding::Utf16LE,
         readsBoth},
        {"utf16be_marked", 4, encoded(text, E::Utf16BE, true), 2, 0, 0, FileEncoding::Utf16BE,
         readsBoth},
        {"utf32le_marked", 4, encoded(text, E::Utf32LE, true), 2, 0, 0, FileEncoding::Utf32LE,
         readsBoth},
        {"utf32be_marked", 4, encoded(text, E::Utf32BE, true), 2, 0, 0, FileEncoding::Utf32BE,
         readsBoth},
        // Without a mark the bytes are read as UTF-8, which these are (NULs
        // and all): every integer then holds a NUL and reads as 0. In the
        // little-endian forms the NUL after the last LF is one more line.
        {"utf16le_unmarked", 4, encoded(text, E::Utf16LE, false), 3, 1, 3, FileEncoding::Utf8},
        {"utf16be_unmarked", 4, encoded(text, E::Utf16BE, false), 2, 0, 2, FileEncoding::Utf8},
        {"utf32le_unmarked", 4, encoded(text, E::Utf32LE, false), 3, 1, 3, FileEncoding::Utf8},
        {"utf32be_unmarked", 4, encoded(text, E::Utf32BE, false), 2, 0, 2, FileEncoding::Utf8},
    };
    return cases;
}

std::vector<BadFile> badFiles() {
    std::vector<BadFile> cases;
    cases.push_back({"empty", 0, "", 0, 0, 0, FileEncoding::Utf8});
    cases.push_back({"mark_only", 2, "\xEF\xBB\xBF", 0, 0, 0, FileEncoding::Utf8Bom});
    cases.push_back(randomBinary());
    cases.push_back({"nul_inside_line", 0,
                     withNuls("100;2;Кр|асный;Холо|дильник;Атлант;7;15;300;2;\r\n"
                              "1| 2;3;a;b;c;4;5;6;7;\r\n"),
                     2, 0, 1, FileEncoding::Utf8, [](const Loaded& loaded) {
                         const Delivery& r = loaded.store.deliv[0];
                         EXPECT_EQ(r.color, narrow("Кр")); // narrow text ends at a NUL
                         EXPECT_EQ(r.name, narrow("Холо"));
                         EXPECT_EQ(r.mark, narrow("Атлант"));
                         EXPECT_EQ(r.cost, 100);
                         EXPECT_EQ(r.deliverytime, 2);
                         EXPECT_EQ(loaded.store.deliv[1].cost, 0); // "1\0 2" is no integer
                         EXPECT_EQ(loaded.store.deliv[1].quantity, 3);
                         EXPECT_EQ(loaded.summary.problemLines, std::vector<std::size_t>{2});
                     }});
    for (BadFile& c : invalidUtf8Cases())
        cases.push_back(std::move(c));
    cases.push_back({"windows1251", 3,
                     inWindows1251(QString::fromUtf8(
                         "1500;1;Чёрный;Телевизор;Рубин;9;1;8;700;Пульт в подарок;\r\n"
                         "900;2;Белый;Чайник;Витязь;2;1;4;100;Кружка;\r\n")),
                     2, 0, 0, FileEncoding::Windows1251, [](const Loaded& loaded) {
                         EXPECT_EQ(loaded.store.gif[0].color, narrow("Чёрный"));
                         EXPECT_EQ(loaded.store.gif[0].name, narrow("Телевизор"));
                         EXPECT_EQ(loaded.store.gif[0].namegift, narrow("Пульт в подарок"));
                         EXPECT_EQ(loaded.store.gif[1].costgift, 100);
                     }});
    // Lines appended by earlier versions in UTF-8 after a spreadsheet's
    // Windows-1251 lines: each line reads in its own encoding.
    cases.push_back(
        {"windows1251_then_utf8", 3,
         inWindows1251(
             QString::fromUtf8("1500;1;Чёрный;Телевизор;Рубин;9;1;8;700;Пульт в подарок;\r\n")) +
             "900;2;Чёрный;Чайник;Витязь;2;1;4;100;Кружка;\r\n" +
             inWindows1251(QString::fromUtf8("1;2;Ёлочный;Гирлянда;Свет;2;1;4;100;Шар;\r\n")),
         3, 0, 0, FileEncoding::Utf8, [](const Loaded& loaded) {
             EXPECT_EQ(loaded.store.gif[0].color, narrow("Чёрный"));
             EXPECT_EQ(loaded.store.gif[1].color, narrow("Чёрный"));
             EXPECT_EQ(loaded.store.gif[1].namegift, narrow("Кружка"));
             EXPECT_EQ(loaded.store.gif[2].color, narrow("Ёлочный"));
             EXPECT_EQ(loaded.summary.windows1251Lines, 2u);
             EXPECT_FALSE(loaded.summary.invalidBytes);
         }});
    // A stray byte inside Cyrillic UTF-8 turns into U+FFFD in its own line
    // and leaves every other line of the file alone.
    cases.push_back({"stray_byte_in_one_utf8_line", 0,
                     "1;1;Белый;Утюг;Витязь;1;2;3;4;\r\n"
                     "2;1;Чёр\xFFный;Чайник;Витязь;1;2;3;4;\r\n"
                     "3;1;Синий;Миксер;Витязь;1;2;3;4;\r\n",
                     3, 0, 0, FileEncoding::Utf8, [](const Loaded& loaded) {
                         EXPECT_EQ(loaded.store.deliv[0].color, narrow("Белый"));
                         EXPECT_EQ(loaded.store.deliv[1].color, narrow("Чёр\uFFFDный"));
                         EXPECT_EQ(loaded.store.deliv[1].name, narrow("Чайник"));
                         EXPECT_EQ(loaded.store.deliv[2].color, narrow("Синий"));
                         EXPECT_TRUE(loaded.summary.invalidBytes);
                         EXPECT_EQ(loaded.summary.windows1251Lines, 0u);
                     }});
    for (BadFile& c : unicodeCases())
        cases.push_back(std::move(c));

    const QByteArray huge(qsizetype(50) * 1024 * 1024, 'x');
    cases.push_back({"single_line_of_50_MB", 0, "1;2;" + huge + ";n;m;3;4;5;6;", 1, 0, 0,
                     FileEncoding::Utf8, [](const Loaded& loaded) {
                         EXPECT_EQ(loaded.store.deliv[0].color.size(), 50u * 1024 * 1024);
                         EXPECT_EQ(loaded.store.deliv[0].deliverytime, 6);
                     }});
    QByteArray wide = "1;2;c;n;m;3;4;5;6;Скидка;";
    for (int field = 10; field < 100000; ++field)
        wide += "7;";
    cases.push_back({"line_of_100000_fields", 2, wide + "\r\n", 1, 0, 0, FileEncoding::Utf8,
                     [](const Loaded& loaded) {
                         EXPECT_EQ(loaded.store.disc[0].discountname, narrow("Скидка"));
                         EXPECT_EQ(loaded.store.disc[0].discountcost, 6);
                     }});
    // A CR without LF ends no line: it stays inside the text it falls in.
    cases.push_back({"lone_crs", 0, "1;2;a\rb;n;m;3;4;5;6;\r7;8;c;d;e;9;10;11;12;\r", 1, 0, 0,
                     FileEncoding::Utf8, [](const Loaded& loaded) {
                         EXPECT_EQ(loaded.store.deliv[0].color, "a\rb");
                         EXPECT_EQ(loaded.store.deliv[0].deliverytime, 6);
                     }});
    cases.push_back({"only_crs", 1, "\r\r\r", 1, 1, 1, FileEncoding::Utf8});
    // One CR goes with the line end; the other stays where it falls.
    cases.push_back({"cr_cr_lf_after_text", 5,
                     "1;2;c;n;m;3;cause;4;hard\r\r\n5;6;c;n;m;7;cause;8;easy\r\r\n", 2, 0, 0,
                     FileEncoding::Utf8, [](const Loaded& loaded) {
                         EXPECT_EQ(loaded.store.rep[0].repairdifficult, "hard\r");
                         EXPECT_EQ(loaded.store.rep[1].repairdifficult, "easy\r");
                         EXPECT_EQ(loaded.store.rep[1].repairtime, 8);
                     }});
    cases.push_back(
        {"cr_cr_lf_after_separator", 0, "1;2;c;n;m;3;4;5;6;\r\r\n", 1, 0, 0, FileEncoding::Utf8});
    cases.push_back({"integers_of_a_thousand_digits", 1,
                     QByteArray(1000, '1') + ";-" + QByteArray(999, '0') + "7;c;n;m;+" +
                         QByteArray(1000, '0') + "; " + QByteArray(1000, '9') + " ;5;\r\n",
                     1, 0, 1, FileEncoding::Utf8, [](const Loaded& loaded) {
                         const NotDelivery& r = loaded.store.notdeliv[0];
                         EXPECT_EQ(r.cost, 0);      // far out of range
                         EXPECT_EQ(r.quantity, -7); // leading zeros are digits like any other
                         EXPECT_EQ(r.sellerID, 0);
                         EXPECT_EQ(r.rewardforseller, 0);
                         EXPECT_EQ(r.receptionpointnumber, 5);
                     }});
    return cases;
}

// gtest would print the whole case byte by byte; its name says enough.
void PrintTo(const BadFile& file, std::ostream* out) { *out << file.name; }

class BadFileLoad : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFileLoad, LoadsTheRecordsTheFormatDefines) {
    const BadFile& c = GetParam();
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    dir.write(c.category, c.bytes);

    LoadSummary summary;
    const Objects store = loadIntoStore(dir.names(), &summary);

    const FileLoadSummary& file = summary.files[c.category];
    EXPECT_EQ(store.size(c.category), c.records);
    EXPECT_EQ(file.records, c.records);
    EXPECT_EQ(file.shortLines, c.shortLines);
    if (c.unparsedLines != std::size_t(-1)) {
        EXPECT_EQ(file.unparsedLines, c.unparsedLines);
    }
    EXPECT_EQ(int(file.encoding), int(c.encoding)) << encodingName(file.encoding).toStdString();
    EXPECT_EQ(summary.totalRecords(), c.records) << "no record reaches another category";
    EXPECT_FALSE(messages::loadSummaryText(summary).isEmpty());
    if (store.size(c.category) == c.records)
        c.check({store, file});
}

INSTANTIATE_TEST_SUITE_P(Table, BadFileLoad, ::testing::ValuesIn(badFiles()),
                         [](const auto& info) { return info.param.name; });

// Paths that are not regular files. Each is put in the place of Gift.txt.
struct NotAFile {
    std::string name;
    std::function<void(const QString& path, const QString& dir)> make;
    mode_t kind; // what the refusal says is in the file's place
};

void makeDirectory(const QString& path, const QString&) {
    ASSERT_EQ(::mkdir(QFile::encodeName(path), 0755), 0);
}
void makeFifo(const QString& path, const QString&) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path), 0644), 0);
}
void linkTo(const QString& target, const QString& path) {
    ASSERT_EQ(::symlink(QFile::encodeName(target), QFile::encodeName(path)), 0);
}

// A link in a file's place is refused as a link, whatever it points at:
// the load never reads through one.
std::vector<NotAFile> notFiles() {
    return {
        {"directory", makeDirectory, S_IFDIR},
        {"fifo", makeFifo, S_IFIFO},
        {"link_to_device", [](const QString& path, const QString&) { linkTo("/dev/null", path); },
         S_IFLNK},
        {"link_to_directory",
         [](const QString& path, const QString& dir) {
             makeDirectory(dir + "/elsewhere", dir);
             linkTo(dir + "/elsewhere", path);
         },
         S_IFLNK},
        {"link_to_fifo",
         [](const QString& path, const QString& dir) {
             makeFifo(dir + "/pipe", dir);
             linkTo(dir + "/pipe", path);
         },
         S_IFLNK},
        {"dangling_link",
         [](const QString& path, const QString& dir) { linkTo(dir + "/nowhere", path); }, S_IFLNK},
    };
}

void PrintTo(const NotAFile& kind, std::ostream* out) { *out << kind.name; }

class NotAFileLoad : public ::testing::TestWithParam<NotAFile> {};

TEST_P(NotAFileLoad, IsRefusedAtOnceNamingTheFile) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    const int gift = CategoryTraits<Gift>::index;
    QFile::remove(dir.name(gift));
    GetParam().make(dir.name(gift), dir.path());

    // A blocked open of a FIFO would never return; the load runs apart so
    // that the test can tell, and free it by opening the other end.
    auto load = std::async(std::launch::async, [&]() -> std::optional<FileFailure> {
        try {
            loadCategoryFiles(dir.names());
        } catch (const FileError& e) {
            return e.failure();
        }
        return std::nullopt;
    });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the load blocked";
        const int fd = ::open(dir.nativeName(gift).c_str(), O_RDWR | O_NONBLOCK);
        load.wait();
        ::close(fd);
        return;
    }
    const std::optional<FileFailure> failure = load.get();
    ASSERT_TRUE(failure) << "the load went through";
    EXPECT_EQ(failure->kind, FileFailure::Kind::NotRegularFile) << kindName(failure->kind);
    EXPECT_EQ(failure->path, dir.name(gift));
    EXPECT_EQ(failure->fileKind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Table, NotAFileLoad, ::testing::ValuesIn(notFiles()),
                         [](const auto& info) { return info.param.name; });

} // namespace
