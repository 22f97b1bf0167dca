// The one pass over a run's bytes (RunScan.h), on every path this processor
// has, against the bytes themselves: the line feeds and separators where
// they are, their count, the run's hash as lineSourceHash makes it, and no
// line the bits call plain that the line's own scan would look at again.

#include "RunScan.h"
#include "LineSources.h"
#include "RoundTripLine.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

// Lets GoogleTest print a path by its name (it looks the printer up in the
// enum's own namespace).
void PrintTo(RunScanPath path, std::ostream* os) { *os << runScanPathName(path); }

namespace {

// Texts of every size up to a few blocks, the bytes drawn mostly from those
// the scan looks for and from the parts of two-, three- and four-byte
// characters, well formed or not.
std::vector<std::string> texts() {
    std::vector<std::string> all = {"",
                                    "\n",
                                    "\xD0",
                                    "a\xD0",
                                    std::string(31, 'a') + "\xD0",
                                    std::string(32, 'a') + "\xD0",
                                    std::string(63, 'a') + "\xD0\xB6",
                                    std::string(64, ';') + "\n" + std::string(64, '\n')};
    const char interesting[] = {'\n',   ';',    '\r',   '\0',   'a',    '1',    '\xD0', '\xB6',
                                '\x80', '\xC1', '\xC2', '\xDF', '\xE2', '\x84', '\xF0', '\xFF'};
    std::mt19937 random(27);
    for (std::size_t size = 0; size <= 200; ++size) {
        for (int copy = 0; copy < 12; ++copy) {
            std::string text(size, 'x');
            for (char& c : text)
                c = random() % 3 == 0 ? char('a' + random() % 26)
                                      : interesting[random() % sizeof interesting];
            all.push_back(std::move(text));
        }
    }
    return all;
}

bool bitAt(std::span<const std::uint32_t> bits, std::size_t at) {
    return (bits[at / 32] >> (at % 32)) & 1;
}

class RunScanPaths : public ::testing::TestWithParam<RunScanPath> {
protected:
    void SetUp() override {
        previous_ = runScanPath();
        useRunScanPath(GetParam());
    }
    void TearDown() override { useRunScanPath(previous_); }

private:
    RunScanPath previous_ = RunScanPath::Portable;
};

TEST_P(RunScanPaths, FindTheLineFeedsAndSeparatorsAndHashOfTheBytes) {
    for (const std::string& stored : texts()) {
        // From the start and one byte in: the loads fall differently.
        for (const std::size_t from : {std::size_t{0}, std::size_t{1}}) {
            if (from > stored.size())
                continue;
            const std::string_view text = std::string_view(stored).substr(from);
            SCOPED_TRACE(testing::Message() << "size " << text.size() << ", from " << from);
            const RunScan scan = scanRun(text);
            ASSERT_EQ(scan.lineFeeds.size(), text.size() / 32 + 1);
            std::size_t lineFeeds = 0;
            for (std::size_t i = 0; i < 32 * scan.lineFeeds.size(); ++i) {
                const bool inside = i < text.size();
                ASSERT_EQ(bitAt(scan.lineFeeds, i), inside && text[i] == '\n') << "byte " << i;
                ASSERT_EQ(bitAt(scan.separators, i), inside && text[i] == ';') << "byte " << i;
                lineFeeds += inside && text[i] == '\n';
            }
            EXPECT_EQ(scan.lineFeedCount, lineFeeds);
            EXPECT_EQ(scan.hash, lineSourceHash(text.data(), text.size()));
        }
    }
}

// A line the bits pass is read without the full check of its characters:
// its own scan must find it plain and without NUL bytes.
TEST_P(RunScanPaths, PassNoLineThatItsOwnScanWouldCheckAgain) {
    std::size_t passed = 0, doubted = 0;
    for (const std::string& text : texts()) {
        const RunScan scan = scanRun(text);
        bool anySuspect = false;
        for (const std::uint32_t bits : scan.suspect)
            anySuspect |= bits != 0;
        EXPECT_EQ(scan.anySuspect, anySuspect);
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::size_t length = end - start;
            if (length > 0 && text[end - 1] == '\r')
                --length;
            const std::string_view line(text.data() + start, length);
            const auto own = roundtrip::scanLine<9>(line);
            if (!anyBitBetween(scan.suspect, start, start + length)) {
                ++passed;
                EXPECT_TRUE(own.plainCharacters && !own.nul)
                    << "line at " << start << " of " << testing::PrintToString(text);
            } else {
                ++doubted;
            }
            start = end + 1;
        }
    }
    // Both kinds of line were met, so the check above had lines to judge.
    EXPECT_GT(passed, 100u);
    EXPECT_GT(doubted, 100u);
}

// Every vector path gives the very bits the portable one gives, those of
// the bytes to look at again included.
TEST_P(RunScanPaths, GiveTheBitsOfThePortablePath) {
    for (const std::string& text : texts()) {
        useRunScanPath(RunScanPath::Portable);
        const RunScan portable = scanRun(text);
        const std::vector<std::uint32_t> suspect(portable.suspect.begin(), portable.suspect.end());
        useRunScanPath(GetParam());
        const RunScan scan = scanRun(text);
        ASSERT_EQ(std::vector<std::uint32_t>(scan.suspect.begin(), scan.suspect.end()), suspect)
            << testing::PrintToString(text);
        EXPECT_EQ(scan.anySuspect, portable.anySuspect);
    }
}

std::string pathName(const ::testing::TestParamInfo<RunScanPath>& info) {
    return runScanPathName(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryPathOfThisProcessor, RunScanPaths,
                         ::testing::ValuesIn(supportedRunScanPaths()), pathName);

TEST(RunScanPath, RefusesAPathThisProcessorLacksAndOffersTheFastestFirst) {
    const std::vector<RunScanPath> supported = supportedRunScanPaths();
    ASSERT_FALSE(supported.empty());
    EXPECT_EQ(supported.front(), RunScanPath::Portable);
    for (const RunScanPath path :
         {RunScanPath::Portable, RunScanPath::Sse2, RunScanPath::Avx2, RunScanPath::Avx512}) {
        if (std::find(supported.begin(), supported.end(), path) == supported.end()) {
            EXPECT_THROW(useRunScanPath(path), std::invalid_argument) << runScanPathName(path);
        }
    }
}

} // namespace
