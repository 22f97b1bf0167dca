// The load command's fast paths (bytes parsed without UI text, runs of lines
// on worker threads) against the plain one: decode the whole file, then one
// pass over its lines. Whatever the bytes, both must give the same records
// and the same summary.

#include "CategoryLoad.h"
#include "ChunkedParse.h"
#include "RecordCompare.h"
#include "RunScan.h"
#include "TextBridge.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

// The narrow code page every case fixes before it loads: UTF-8, or the one
// LOAD_PATHS_CODE_PAGE names (CTest runs the suite a second time under
// CP1251, where the load never takes the byte path).
const char* narrowCodePageUnderTest() {
    const char* chosen = std::getenv("LOAD_PATHS_CODE_PAGE");
    return chosen && *chosen ? chosen : "UTF-8";
}

// The scan path every case loads with: the fastest this processor has, or
// the one LOAD_PATHS_SCAN_PATH names (CTest runs the suite once per path);
// a path this processor lacks skips every case.
class ScanPathUnderTest : public ::testing::Environment {
public:
    void SetUp() override {
        const char* chosen = std::getenv("LOAD_PATHS_SCAN_PATH");
        if (!chosen || !*chosen)
            return;
        for (const RunScanPath path : supportedRunScanPaths()) {
            if (std::string_view(runScanPathName(path)) == chosen) {
                useRunScanPath(path);
                return;
            }
        }
        GTEST_SKIP() << "this processor has no scan path " << chosen;
    }
};
[[maybe_unused]] const auto* const scanPathUnderTest =
    ::testing::AddGlobalTestEnvironment(new ScanPathUnderTest);

struct Input {
    const char* what;
    QByteArray bytes;
};

QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

// `units` written in `bytesPerUnit`-byte code units after the mark of that
// encoding; a unit may be any value, so that broken input can be written too.
QByteArray unicodeFile(std::initializer_list<char32_t> units, int bytesPerUnit, bool bigEndian,
                       const QByteArray& tail = {}) {
    QByteArray bytes;
    const auto put = [&](char32_t unit) {
        for (int i = 0; i < bytesPerUnit; ++i) {
            const int shift = 8 * (bigEndian ? bytesPerUnit - 1 - i : i);
            bytes += char((unit >> shift) & 0xFF);
        }
    };
    put(0xFEFF);
    for (char32_t unit : units)
        put(unit);
    return bytes + tail;
}

QByteArray unicodeText(const QString& text, int bytesPerUnit, bool bigEndian) {
    QByteArray bytes;
    const auto put = [&](char32_t unit) {
        for (int i = 0; i < bytesPerUnit; ++i) {
            const int shift = 8 * (bigEndian ? bytesPerUnit - 1 - i : i);
            bytes += char((unit >> shift) & 0xFF);
        }
    };
    put(0xFEFF);
    if (bytesPerUnit == 2) {
        for (QChar c : text)
            put(c.unicode());
    } else {
        for (char32_t c : text.toUcs4())
            put(c);
    }
    return bytes;
}

const QString unicodeLines = QStringLiteral("1;2;белый;Холодильник;Атлант;3;4;5;6;\r\n"
                                            "x\n\n7;8;чёрный 😀;b;c;9;1;1;1;\r\n"
                                            "1;2;\uFEFFметка;b;c;3;4;5;6;\n"
                                            "\uFEFF1;2;a;b;c;3;4;5;6;\r\n"
                                            "1;2;\u0A0A\u010A\u0A00;b;c;3;4;5;6");

// Sized from the literal itself, so that the NULs inside do not end it.
constexpr char withNulsBytes[] = "1;2;a\0b;\0;c\0;3\0;4;5;6;\r\n";
const QByteArray withNuls(withNulsBytes, sizeof withNulsBytes - 1);

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = {
        {"empty", ""},
        {"only a byte-order mark", "\xEF\xBB\xBF"},
        {"CR LF lines", "1;2;белый;Холодильник ХМ 4208;Атлант;3;4;5;6;\r\n"
                        "7;8;чёрный;Утюг;Tefal;9;10;11;12;\r\n"},
        {"LF lines, no final line end", "1;2;a;b;c;3;4;5;6;\n7;8;d;e;f;9;10;11;12;"},
        {"CRs in odd places", "1;2;a\rb;c;d;3;4;5;6\r\r\n\r\n\r\r\n1;2;x;y;Сложный\r"},
        {"short and empty lines", "\n\n1;2\n;\n1;2;a;b;c\n\n\n5\n"},
        {"integers at the edges", " 7 ;+5;a;b;c;2147483647;-2147483648;2147483648;-2147483649;\n"
                                  "1 2;0x10;a;b;c;1.5;1,5;;--1;\n"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF"
                                  "1;2;ёлка;Чайник;Redmond;3;4;5;6;\r\n"},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF"
                                 "1;2;a;b;c;3;4;5;6;\r\n"},
        {"a mark in the middle", "1;2;a\xEF\xBB\xBF;b;c;3;4;5;6;\r\n"
                                 "\xEF\xBB\xBF"
                                 "1;2;\xEF\xBB\xBF"
                                 "a;b;c;3;4;5;6;\r\n"},
        {"Windows-1251 bytes", "1;2;\xE1\xE5\xEB\xFB\xE9;\xD7\xE0\xE9\xED\xE8\xEA;c;3;4;5;6;\r\n"},
        {"the unassigned Windows-1251 byte", "1;2;\x98;b;c;3;4;5;6;\r\n"},
        {"Windows-1251 lines, then UTF-8 lines",
         "1;2;\xE1\xE5\xEB\xFB\xE9;b;c;3;4;5;6;\r\n2;2;a;b;c;3;4;5;6;\r\n"
         "3;2;белый;Чайник;c;3;4;5;6;\r\n4;2;\xD7\xB8\xF0\xED\xFB\xE9;b;c;3;4;5;6;\r\n"},
        {"a stray byte in one UTF-8 line",
         "1;2;белый;b;c;3;4;5;6;\r\n1;2;чёр\xFFный;b;c;3;4;5;6;\r\n"
         "1;2;синий;b;c;3;4;5;6;\r\n"},
        {"a Windows-1251 line after a UTF-8 mark", "\xEF\xBB\xBF"
                                                   "1;2;\xE1\xE5\xEB\xFB\xE9;b;c;3;4;5;6;\r\n"},
        {"a line of Windows-1251 among ASCII lines",
         "1;2;a;b;c;3;4;5;6;\r\n1;2;\xC0;b;c;3;4;5;6;\r\n"
         "1;2;a;b;c;3;4;5;6;\r\n"},
        {"truncated sequence at the end", "1;2;a;b;c;3;4;5;6;\r\n1;2;\xD0"},
        {"overlong form", "1;2;\xC0\xAF;b;c;3;4;5;6;\r\n"},
        {"encoded surrogate", "1;2;\xED\xA0\x80;b;c;3;4;5;6;\r\n"},
        {"past U+10FFFF", "1;2;\xF4\x90\x80\x80;b;c;3;4;5;6;\r\n"},
        {"noncharacters", "1;2;\xEF\xBF\xBE;\xEF\xB7\x90;\xF0\x9F\xBF\xBF;3;4;5;6;\r\n"},
        {"four-byte characters", "1;2;\xF0\x9F\x8D\x8F;\xF4\x8F\xBF\xBD;c;3;4;5;6;\r\n"},
        {"NUL bytes", withNuls},
        {"UTF-16 file", utf16le(QStringLiteral("1;2;белый;b;c;3;4;5;6;\r\n7;8;d;e;f;9;1;1;1;"))},
        {"UTF-16 LE lines", unicodeText(unicodeLines, 2, false)},
        {"UTF-16 BE lines", unicodeText(unicodeLines, 2, true)},
        {"UTF-32 LE lines", unicodeText(unicodeLines, 4, false)},
        {"UTF-32 BE lines", unicodeText(unicodeLines, 4, true)},
        {"UTF-16 LE ending with a line feed", unicodeText(QStringLiteral("1;2\n3;4\n"), 2, false)},
        {"UTF-32 BE ending with a line feed", unicodeText(QStringLiteral("1;2\n3;4\n"), 4, true)},
        {"UTF-16 LE with a second mark",
         unicodeFile({0xFEFF, '1', ';', '\n', 0xFEFF, '2'}, 2, false)},
        {"UTF-32 BE with a second mark",
         unicodeFile({0xFEFF, '1', ';', '\n', 0xFEFF, '2'}, 4, true)},
        {"UTF-16 lone surrogates before line feeds",
         unicodeFile({'1', 0xD800, '\n', 0xDC00, ';', '\n', 0xD83D, 0xDE00, '\n', 0xDBFF}, 2,
                     false)},
        {"UTF-16 BE surrogates across a line feed",
         unicodeFile({'1', 0xD83D, '\n', 0xDE00, ';', '\r', '\n', '2'}, 2, true)},
        {"UTF-16 LE with a torn last unit",
         unicodeFile({'1', ';', '\n', '2', '\n'}, 2, false, "\x0A")},
        {"UTF-32 LE with a torn last unit",
         unicodeFile({'1', ';', '\n', '2'}, 4, false, "\x0A\x00")},
        {"UTF-32 values past U+10FFFF and surrogates",
         unicodeFile({'1', 0x110000, '\n', 0xD800, ';', '\n', 0x0A0A0A0A, 0x0000000A, '3'}, 4,
                     false)},
        {"UTF-32 BE units that hold 0A bytes",
         unicodeFile({0x0A000000, '\n', 0x000A0A00, 0x00000A0A, '\n', 0x0A}, 4, true)},
        {"UTF-16 mark only", unicodeFile({}, 2, false)},
        {"UTF-32 BE mark only", unicodeFile({}, 4, true)},
        {"many doubtful lines", "x\nx\n1;2;a;b;c;3;4;5;6;\nx\nx\nx\nx\nx\nx\n"},
        // The lines are read sixteen bytes at a time: characters, faults and
        // separators at every place of a block, and lines shorter than one.
        {"two-byte letters across every block border",
         [] {
             QByteArray lines;
             for (int at = 0; at <= 17; ++at)
                 lines += "1;2;" + QByteArray(at, 'a') + "жё;Чайник;c;3;4;5;6;\r\n";
             return lines;
         }()},
        {"faults at every block border",
         [] {
             QByteArray lines;
             for (const QByteArray& fault : {QByteArray("\x80"), QByteArray("\xD0"),
                                             QByteArray("\xC1\xBF"), QByteArray("\xD0\xD0\xB6")})
                 for (int at = 0; at <= 17; ++at)
                     lines += "1;2;" + QByteArray(at, 'a') + fault + ";b;c;3;4;5;6;\n";
             return lines;
         }()},
        {"a lead as a line's last byte",
         "1;2;a;b;c;3;4;5;\xD0\n1;2;a;b;c;3;4;5\xD0\n1;2;3;4\xD0\n1;2;a;b;c;3;4;5;6\xD0"},
        {"lines of under sixteen bytes",
         "1;ж\n;ё\n1234567\nжжж\n\xD0\n1;2;3;4\n1;2;ж;4;5;6;77\xD0\n"},
        {"lines of one and two blocks", "12345678;12345678\n1;2;3;4;1234567;8;1;2;3;4;5;6;7;8;\n"},
        // A line's last block is read as its last sixteen bytes: line ends,
        // carriage returns and a lead before them at every place of a block,
        // and blank lines among them.
        {"line ends at every place of a block",
         [] {
             QByteArray lines;
             for (int at = 0; at <= 33; ++at) {
                 lines += "1;2;" + QByteArray(at, 'a') + "\n";
                 lines += "3;ж;" + QByteArray(at, 'b') + ";4\r\n\n";
                 lines += "5;6;" + QByteArray(at, 'c') + "\xD0\r\n";
                 lines += "5;6;" + QByteArray(at, 'c') + "\xD0\n";
                 lines += "7;8;" + QByteArray(at, ';') + "\xD0\xB6\n";
             }
             return lines;
         }()},
        {"a last line without a line feed of 15, 16 and 17 bytes",
         "1;2;a;b;c;3;4;5\n1;2;жж;b;c;3;4;55\n1;2;a;b;c;3;4;555"},
        {"a last line of 16 bytes ending in a lead", "1;2;a;b;c;3;4;5\n1;2;a;b;c;3;4;5\xD0"},
        {"integers of eight and nine digits",
         "00000001;12345678;a;b;c;123456789;099999999;+0000001; 0000042 ;\n"
         "99999999;00000000;a;b;c;1234567890;0000000000000000012;-00000001;000000008\n"},
        {"three-byte characters among two-byte ones", "1;2;№ 5 — новый;Чайник «Ы»;c;3;4;5;6;\r\n"},
        {"separators only", ";;;;;;;;;;;;;;\r\n;;\r\n"},
    };
    return all;
}

// The options the fast load is tried with: the window's, one thread with
// tiny runs, several threads with runs of one line or a few.
const std::vector<LoadOptions> fastOptions = {
    {},
    {.threads = 1, .chunkBytes = 5},
    {.threads = 4, .chunkBytes = 1},
    {.threads = 3, .chunkBytes = 24},
};

class LoadPaths : public ::testing::TestWithParam<LoadOptions> {
protected:
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage(narrowCodePageUnderTest()); }
};

TEST_P(LoadPaths, GiveTheRecordsAndSummaryOfThePlainPass) {
    ASSERT_EQ(textbridge::narrowCodePage(), narrowCodePageUnderTest());
    if (const char* path = std::getenv("LOAD_PATHS_SCAN_PATH"); path && *path) {
        ASSERT_STREQ(runScanPathName(runScanPath()), path);
    }
    const CategoryFileNames names = defaultCategoryFileNames();
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.what);
        std::array<QByteArray, CategoryCount> contents;
        contents.fill(input.bytes);
        const LoadResult fast = parseCategoryContents(contents, names, {}, GetParam());
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            constexpr int k = CategoryTraits<Leaf>::index;
            SCOPED_TRACE(names[k].toStdString());
            const DecodedText decoded = decodeCategoryFile(input.bytes);
            FileLoadSummary plain;
            plain.encoding = decoded.encoding;
            plain.invalidBytes = decoded.hadInvalidBytes;
            plain.windows1251Lines = decoded.windows1251Lines;
            std::vector<Leaf> records;
            parseCategoryText<Leaf>(decoded.text, records, plain);
            expectSameRecords(records, flatten<Leaf>(fast.records));
            expectSameSummary(plain, fast.summary.files[k]);
            EXPECT_EQ(fast.summary.files[k].fileName, names[k]);
        });
    }
}

} // namespace

// How CTest's list shows a case's options (the type is the load's own, so
// this lies beside it, outside the anonymous namespace).
void PrintTo(const LoadOptions& options, std::ostream* out) {
    *out << "threads " << options.threads << ", runs of " << options.chunkBytes << " bytes, "
         << (options.bytePath ? "byte path" : "text path");
}

namespace {

// Each case named by its options, e.g. threads_3_run_24_bytes_byte_path.
std::string loadOptionsName(const ::testing::TestParamInfo<LoadOptions>& info) {
    const LoadOptions& options = info.param;
    const std::string threads = options.threads == 0 ? "per_core" : std::to_string(options.threads);
    return "threads_" + threads + "_run_" + std::to_string(options.chunkBytes) + "_bytes_" +
           (options.bytePath ? "byte_path" : "text_path") +
           (options.releaseParsedPages ? "_pages_released" : "");
}

INSTANTIATE_TEST_SUITE_P(Options, LoadPaths, ::testing::ValuesIn(fastOptions), loadOptionsName);

// A large file with varied lines: threads and run sizes change nothing.
TEST(ParallelLoad, GivesTheRecordsOfOneThreadInTheSameOrder) {
    textbridge::fixNarrowCodePage(narrowCodePageUnderTest());
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i) {
        bytes += QByteArray::number(i) + ";" + QByteArray::number(i % 7 - 3) + ";цвет " +
                 QByteArray::number(i % 13) + ";Модель " + QByteArray::number(i) + ";Марка;" +
                 QByteArray::number(i * 31) + (i % 101 == 0 ? "" : ";1;2;3;") +
                 (i % 97 == 0 ? "x" : "") + (i % 3 ? "\r\n" : "\n");
    }
    std::array<QByteArray, CategoryCount> contents;
    contents.fill(bytes);
    const CategoryFileNames names = defaultCategoryFileNames();
    const LoadResult single = parseCategoryContents(contents, names, {}, {.threads = 1});
    ASSERT_EQ(single.summary.files[0].records, 20000u);
    ASSERT_GT(single.summary.files[0].shortLines, 0u);
    for (const LoadOptions& options : {LoadOptions{.threads = 8, .chunkBytes = 4096},
                                       LoadOptions{.threads = 2, .chunkBytes = 100}}) {
        const LoadResult parallel = parseCategoryContents(contents, names, {}, options);
        EXPECT_GT(parallel.records.runs<Delivery>().size(), 1u);
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            constexpr int k = CategoryTraits<Leaf>::index;
            expectSameRecords(flatten<Leaf>(single.records), flatten<Leaf>(parallel.records));
            expectSameSummary(single.summary.files[k], parallel.summary.files[k]);
        });
    }
}

// A UTF-16 or UTF-32 file is cut into runs at its line feed units and each
// run decoded on its own: the records are those of the same lines in UTF-8.
TEST(ParallelLoad, ReadsUtf16AndUtf32FilesInRunsAsTheSameLinesInUtf8) {
    textbridge::fixNarrowCodePage(narrowCodePageUnderTest());
    QString text;
    for (int i = 0; i < 3000; ++i) {
        text += QString::number(i) + QStringLiteral(";1;чёрный ") + QString::number(i % 11) +
                QStringLiteral(";Модель 😀 \u0A0A\u010A;Марка;") + QString::number(i * 7) +
                (i % 53 == 0 ? QString() : QStringLiteral(";1;2;3;")) +
                (i % 2 ? QStringLiteral("\r\n") : QStringLiteral("\n"));
    }
    std::array<QByteArray, CategoryCount> utf8;
    utf8.fill(text.toUtf8());
    const CategoryFileNames names = defaultCategoryFileNames();
    const LoadResult expected = parseCategoryContents(utf8, names, {}, {.threads = 1});
    ASSERT_EQ(expected.summary.files[0].records, 3000u);
    const struct {
        int unit;
        bool bigEndian;
        FileEncoding encoding;
    } encodings[] = {{2, false, FileEncoding::Utf16LE},
                     {2, true, FileEncoding::Utf16BE},
                     {4, false, FileEncoding::Utf32LE},
                     {4, true, FileEncoding::Utf32BE}};
    for (const auto& e : encodings) {
        SCOPED_TRACE(encodingName(e.encoding).toStdString());
        std::array<QByteArray, CategoryCount> contents;
        contents.fill(unicodeText(text, e.unit, e.bigEndian));
        const LoadResult parallel =
            parseCategoryContents(contents, names, {}, {.threads = 4, .chunkBytes = 1000});
        EXPECT_GT(parallel.records.runs<Delivery>().size(), 10u);
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            constexpr int k = CategoryTraits<Leaf>::index;
            expectSameRecords(flatten<Leaf>(expected.records), flatten<Leaf>(parallel.records));
            FileLoadSummary want = expected.summary.files[k];
            want.encoding = e.encoding;
            expectSameSummary(want, parallel.summary.files[k]);
        });
    }
}

// The load reads the files through read-only mappings, and may let each
// run's pages go once it is parsed (a later look at a run, as the tally of a
// file with Windows-1251 lines takes, maps them again): either way, what it
// gives from the files on the disk is what the same bytes in memory give.
TEST(ParallelLoad, GivesFromMappedFilesWhatTheBytesInMemoryGive) {
    textbridge::fixNarrowCodePage(narrowCodePageUnderTest());
    std::vector<Input> files = inputs();
    QByteArray large, mixed;
    for (int i = 0; i < 20000; ++i)
        large += QByteArray::number(i) + ";2;цвет " + QByteArray::number(i % 13) +
                 ";Модель;Марка;1;2;3;4;" + (i % 3 ? "\r\n" : "\n");
    const auto mixedInput = std::find_if(inputs().begin(), inputs().end(), [](const Input& i) {
        return std::string_view(i.what) == "Windows-1251 lines, then UTF-8 lines";
    });
    ASSERT_NE(mixedInput, inputs().end());
    for (int i = 0; i < 3000; ++i)
        mixed += mixedInput->bytes;
    files.push_back({"twenty thousand lines", large});
    files.push_back({"Windows-1251 and UTF-8 lines, many pages", mixed});
    const std::vector<LoadOptions> options = {
        {},
        {.releaseParsedPages = true},
        {.threads = 4, .chunkBytes = 5000, .releaseParsedPages = true},
        {.threads = 1, .chunkBytes = 24, .releaseParsedPages = true},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CategoryFileNames names = defaultCategoryFileNames();
    for (QString& name : names)
        name = dir.filePath(name);
    for (const Input& input : files) {
        SCOPED_TRACE(input.what);
        std::array<QByteArray, CategoryCount> contents;
        for (int k = 0; k < CategoryCount; ++k) {
            // Each category a different file: the bytes, cut after a share.
            contents[k] = input.bytes.left(input.bytes.size() * (k + 1) / CategoryCount);
            QFile file(names[k]);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(contents[k]), contents[k].size());
        }
        const LoadResult expected = parseCategoryContents(contents, names, {}, {.threads = 1});
        for (const LoadOptions& option : options) {
            SCOPED_TRACE(option.releaseParsedPages ? "pages released" : "pages kept");
            const LoadResult loaded = loadCategoryFiles(names, {}, option);
            forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
                constexpr int k = CategoryTraits<Leaf>::index;
                expectSameRecords(flatten<Leaf>(expected.records), flatten<Leaf>(loaded.records));
                expectSameSummary(expected.summary.files[k], loaded.summary.files[k]);
            });
        }
    }
}

TEST(ParallelLoad, AppendsEveryRunInFileOrderAfterWhatTheQueueHeld) {
    textbridge::fixNarrowCodePage(narrowCodePageUnderTest());
    QByteArray bytes;
    for (int i = 0; i < 500; ++i)
        bytes += QByteArray::number(i) + ";1;a;b;c;1;2;3;4;\r\n";
    std::array<QByteArray, CategoryCount> contents;
    contents[0] = bytes;
    Objects store;
    store.deliv.pushPending(Delivery());
    appendLoaded(store, parseCategoryContents(contents, defaultCategoryFileNames(), {},
                                              {.threads = 4, .chunkBytes = 64})
                            .records);
    ASSERT_EQ(store.deliv.size(), 501u);
    EXPECT_EQ(store.deliv[0].cost, 0);
    for (std::size_t i = 1; i < store.deliv.size(); ++i)
        ASSERT_EQ(store.deliv[i].cost, int32_t(i - 1));
    EXPECT_EQ(store.deliv.pending().size(), 1u);
}

// A run's records are reserved by its count of line feeds: too few would
// move every record once the run outgrows them, too many would waste
// memory. The count sums byte lanes block by block, 255 blocks at most
// between sums; a text of 4,100 bytes holds more than one sum.
TEST(LineFeedCount, CountsEveryLineFeedWhereverItLiesAndHoweverManyThereAre) {
    const auto pattern = [](std::size_t size, std::size_t every, std::size_t phase) {
        std::string text(size, 'x');
        for (std::size_t i = phase; i < size && every > 0; i += every)
            text[i] = '\n';
        return text;
    };
    for (const std::size_t size : {0, 1, 15, 16, 17, 31, 4079, 4080, 4081, 4100, 12000})
        for (const std::size_t every : {0, 1, 2, 7, 16, 4080})
            for (const std::size_t phase : {0, 1, 15}) {
                const std::string text = pattern(size, every, phase) + "x";
                // From the start and from one byte in: the blocks fall differently.
                for (const std::size_t from : {0, 1}) {
                    const char* const begin = text.data() + std::min(from, size);
                    const char* const end = text.data() + size;
                    ASSERT_EQ(chunked::countLineFeeds(begin, end),
                              std::size_t(std::count(begin, end, '\n')))
                        << "size " << size << ", every " << every << ", phase " << phase
                        << ", from " << from;
                }
            }
}

// The byte path trusts isRoundTripUtf8: whatever it accepts must decode
// without error and encode back to the same bytes.
TEST(RoundTripUtf8, AcceptsOnlyWhatTheDecoderTakesUnchanged) {
    const std::vector<QByteArray> leads = {"",     "a",    "\xC2", "\xDF", "\xE0", "\xED", "\xEF",
                                           "\xF0", "\xF4", "\xF5", "\xC0", "\xC1", "\x80"};
    std::vector<QByteArray> samples;
    for (const QByteArray& lead : leads) {
        for (int b1 = 0x70; b1 <= 0xC2; ++b1) {
            for (int b2 : {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xB7, 0xBE, 0xBF, 0xC0}) {
                samples.push_back(lead + char(b1) + char(b2));
                samples.push_back(lead + char(b1) + char(b2) + char(0xBF));
                samples.push_back(lead + char(b1) + char(0xBF) + char(b2));
            }
        }
    }
    for (const QByteArray& bytes : samples) {
        if (!textbridge::isRoundTripUtf8(std::string_view(bytes.constData(), bytes.size())))
            continue;
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        ASSERT_FALSE(decoder.hasError()) << bytes.toHex().toStdString();
        ASSERT_EQ(text.toUtf8(), bytes) << bytes.toHex().toStdString();
    }
    // Nor does it refuse what the files are full of.
    for (const char* good :
         {"Ж", "ёлка", "€", "\xF0\x9F\x8D\x8F", "\xF4\x8F\xBF\xBD", "a\xEF\xBB\xBF"})
        EXPECT_TRUE(textbridge::isRoundTripUtf8(good)) << good;
}

// Longer texts, which the check reads in words of eight bytes: it accepts
// exactly what decodes without error, encodes back to the same bytes, does
// not start with a byte-order mark and holds no surrogate or noncharacter,
// wherever a wrong or overlong sequence falls within a word.
TEST(RoundTripUtf8, JudgesLongTextsAsTheDecoderDoes) {
    const std::vector<QByteArray> pieces = {"a",
                                            " ",
                                            ";",
                                            "\xD0\x96",
                                            "\xD1\x91",
                                            "\xD0\x90\xD0\xA2",
                                            "\xC0\x80",
                                            "\xC1\xBF",
                                            "\xC2\x80",
                                            "\xDF\xBF",
                                            "\xD0",
                                            "\x80",
                                            "\xBF",
                                            "\xD0\x41",
                                            "\xE2\x82\xAC",
                                            "\xEF\xBF\xBE",
                                            "\xED\xA0\x80",
                                            "\xF0\x9F\x8D\x8F",
                                            "\xEF\xBB\xBF",
                                            "\xE0\x80\x80",
                                            "\xEF\xB7\x90"};
    std::mt19937 random(2024);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1), count(1, 24);
    for (int sample = 0; sample < 200000; ++sample) {
        QByteArray bytes;
        for (std::size_t n = count(random); n > 0; --n)
            bytes += pieces[piece(random)];
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        bool expected =
            !decoder.hasError() && text.toUtf8() == bytes && !bytes.startsWith("\xEF\xBB\xBF");
        for (const char32_t c : text.toUcs4())
            expected = expected && !QChar::isNonCharacter(c) && !QChar::isSurrogate(c);
        ASSERT_EQ(textbridge::isRoundTripUtf8(std::string_view(bytes.constData(), bytes.size())),
                  expected)
            << bytes.toHex().toStdString();
    }
}

} // namespace
