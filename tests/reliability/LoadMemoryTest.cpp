// A load that would need more memory than the machine has left is refused
// before any record is made, with how much it needs and how much is free;
// blank lines cost nothing, and a sparse file is judged by its size.

#include "CategoryDirectory.h"
#include "ChunkedParse.h"
#include "FileFailure.h"

#include <QFile>
#include <optional>
#include <random>
#include <unistd.h>

namespace {

// The lines a parse makes records of: cut at LF, one CR dropped, the empty
// ones left out.
std::size_t referenceRecordLines(const std::string& bytes) {
    std::size_t lines = 0, start = 0;
    for (;;) {
        const std::size_t lf = bytes.find('\n', start);
        std::size_t length = (lf == std::string::npos ? bytes.size() : lf) - start;
        if (length > 0 && bytes[start + length - 1] == '\r')
            --length;
        lines += length > 0 ? 1 : 0;
        if (lf == std::string::npos)
            return lines;
        start = lf + 1;
    }
}

TEST(LoadMemory, CountsTheLinesThatMakeRecordsAndNotTheBlankOnes) {
    const std::string cases[] = {"",       "\n",        "\r\n",   "a\n",
                                 "a",      "a\r",       "\r",     "\n\na\n\r\nb",
                                 "\r\r\n", "a\n\r\n\n", "\n\n\n", "a;b\r\nc;d\r\n"};
    for (const std::string& c : cases)
        EXPECT_EQ(chunked::countRecordLines(c.data(), c.data() + c.size()), referenceRecordLines(c))
            << testing::PrintToString(c);
    // Long enough for the wide path, with every mix of line ends.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 200, 'a');
        for (char& b : bytes)
            b = "a\n\r"[random() % 3];
        EXPECT_EQ(chunked::countRecordLines(bytes.data(), bytes.data() + bytes.size()),
                  referenceRecordLines(bytes))
            << testing::PrintToString(bytes);
    }
}

// The bound by which a load skips counting lines must never be below what
// the count finds, whatever the files hold, or a load too large for the
// machine would go ahead uncounted.
TEST(LoadMemory, TheBoundFromTheSizesAloneIsNeverBelowTheCountedNeed) {
    std::mt19937 random(11);
    const QByteArray line = "1;1;c;n;m;1;1;1;1;\r\n";
    const auto fill = [&](std::size_t size) {
        QByteArray bytes(qsizetype(size), 'a');
        for (char& b : bytes)
            b = "a\n\r;"[random() % 4];
        return bytes;
    };
    const std::vector<std::array<QByteArray, CategoryCount>> cases = {
        {},
        {QByteArray("1"), {}, {}, {}, {}, QByteArray("\n")},
        {QByteArray(1 << 20, 'x')},
        {QByteArray(3 << 20, '1').replace("11", "1\n"), {}, {}, {}, {}, line},
        {line.repeated(50000), line, line.repeated(3), {}, fill(4096), fill(1 << 16)},
        {fill(100), fill(1 << 20), fill(333), fill(1), fill(2), fill(3)},
    };
    for (const auto& contents : cases) {
        std::size_t bytes = 0;
        for (const QByteArray& c : contents)
            bytes += std::size_t(c.size());
        EXPECT_GE(loadMemoryBound(contents), loadMemoryNeed(contents).bytes) << bytes << " bytes";
    }
}

// Blank lines cost a run each, not a number each; the records' line numbers
// still count them.
TEST(LoadMemory, KeepsBlankLinesAsRunsAndStillNumbersTheLinesAfterThem) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    const QByteArray record = "1;1;c;n;m;1;1;1;1;\r\n";
    dir.write(0, record + QByteArray(3 << 20, '\n') + record + "\r\n\r\n" + record);
    Objects store = loadIntoStore(dir.names());
    ASSERT_EQ(store.size(0), 3u);
    std::size_t runs = 0, blank = 0;
    for (const auto& [first, source] : store.sources(0).all()) {
        runs += source.blankLines.runs().size();
        blank += source.blankLines.size();
    }
    // The runs of lines without a record keep none; those with one keep
    // their blank lines.
    EXPECT_GE(blank, 2u);
    EXPECT_LE(runs, 8u) << "a run per chunk of the file, not a number per line";
    const auto lineOf = [&](std::size_t position) {
        const LineSource* source = store.sources(0).find(position);
        return source ? source->lineOf(position - source->firstPosition) : 0;
    };
    EXPECT_EQ(lineOf(0), 1u);
    EXPECT_EQ(lineOf(1), std::size_t(3 << 20) + 2);
    EXPECT_EQ(lineOf(2), std::size_t(3 << 20) + 5);
}

struct MemoryCase {
    const char* name;
    std::function<void(const QString& path)> make;
    bool refused;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class LoadWithLittleMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(LoadWithLittleMemory, IsRefusedOnlyWhereTheRecordsWouldNotFit) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    GetParam().make(dir.name(0));
    LoadOptions options;
    options.availableMemory = std::uint64_t(256) << 20;
    std::string message;
    std::optional<FileFailure> failure;
    std::size_t records = 0;
    try {
        const LoadResult loaded = loadCategoryFiles(dir.names(), {}, options);
        records = loaded.summary.totalRecords();
    } catch (const FileError& e) {
        message = e.what();
        failure = e.failure();
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    if (!GetParam().refused) {
        EXPECT_EQ(message, "");
        EXPECT_LE(records, 1u);
        return;
    }
    ASSERT_TRUE(failure) << message;
    EXPECT_EQ(failure->kind, FileFailure::Kind::TooLargeForMemory) << message;
    EXPECT_EQ(failure->path, dir.name(0));
    EXPECT_GT(failure->needed, failure->available);
    EXPECT_EQ(failure->available, options.availableMemory);
}

const MemoryCase memoryCases[] = {
    {"TenMillionShortRecords",
     [](const QString& path) {
         CategoryDirectory::writeFile(path, QByteArray(20 << 20, '1').replace("11", "1\n"));
     },
     true},
    {"TwentyMegabytesOfBlankLines",
     [](const QString& path) {
         CategoryDirectory::writeFile(path, QByteArray(20 << 20, '\n') + "1;1;c;n;m;1;1;1;1;\r\n");
     },
     false},
    {"TwentyMegabytesOfBlankCrLfLines",
     [](const QString& path) {
         QByteArray bytes;
         for (int i = 0; i < (10 << 20); ++i)
             bytes += "\r\n";
         CategoryDirectory::writeFile(path, bytes);
     },
     false},
    {"SparseFileOfAGigabyte",
     [](const QString& path) {
         CategoryDirectory::writeFile(path, "1;1;c;n;m;1;1;1;1;\r\n");
         ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(1) << 30), 0);
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoadWithLittleMemory, ::testing::ValuesIn(memoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
