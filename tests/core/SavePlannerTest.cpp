// What a save writes into a category file and where, decided from bytes
// alone: the appended batch in the file's own encoding, a rewrite that
// keeps every byte it does not change, and the refusals of a file changed
// since it was read and of a text its encoding lacks.
#include "SavePlanner.h"
#include "Windows1251.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Kind = SavePlan::LineChange::Kind;

// The pending records' lines, as the save copies them out of the store.
void addPending(SavePlan::Category& planned, const QString& line) {
    planned.lines += line.toUtf8() + "\r\n";
    planned.lineEnds.push_back(planned.lines.size());
    planned.appended.push_back(100 + planned.appended.size());
    ++planned.count;
}

// A source over bytes `offset` to `offset + length` of `file`, its records
// from position `first`, those listed in `gone` without a line.
LineSource sourceOver(const QByteArray& file, std::size_t first, std::size_t count,
                      qsizetype offset, qsizetype length, std::vector<std::size_t> gone = {}) {
    LineSource s;
    s.firstPosition = first;
    s.count = count;
    s.offset = quint64(offset);
    s.length = quint64(length);
    s.hash = lineSourceHash(file.constData() + offset, std::size_t(length));
    s.order = first;
    s.firstLine = 1 + std::size_t(file.left(offset).count('\n'));
    s.goneBlanks.assign(gone.size(), 0);
    s.gone = std::move(gone);
    return s;
}

void addSource(SavePlan::Category& planned, const LineSource& source) {
    planned.sources.push_back(source);
    planned.copyRoots.push_back(source.firstPosition);
}

void addChange(SavePlan::Category& planned, Kind kind, std::size_t position, std::size_t source,
               const QString& line = {}) {
    SavePlan::LineChange change;
    change.kind = kind;
    change.position = change.copyOf = position;
    change.source = source;
    change.index = position - source;
    change.line = line.toUtf8();
    planned.changes.push_back(change);
}

QByteArray appended(const QByteArray& file, const SavePlan::Category& planned) {
    return file + planAppend(planned, 0, fileEndOf(file, planned.tally)).batch;
}

struct AppendCase {
    const char* name;
    QByteArray file;
    std::vector<QString> pending;
    QByteArray expected;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class PlannedAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(PlannedAppend, WritesThePendingLinesInTheFilesOwnEncodingAfterALineEnd) {
    SavePlan::Category planned;
    for (const QString& line : GetParam().pending)
        addPending(planned, line);
    EXPECT_EQ(appended(GetParam().file, planned), GetParam().expected);
}

std::vector<AppendCase> appendCases() {
    const QString kettle = QStringLiteral("1;2;белый;Чайник;Витязь;3;4;5;6;");
    const QByteArray oldCp1251 = inWindows1251(u"5;1;серый;Утюг;Tefal;1;1;1;1;\r\n");
    return {
        {"new_file", "", {kettle}, kettle.toUtf8() + "\r\n"},
        {"utf8_file",
         "7;7;a;b;c;7;7;7;7;\r\n",
         {kettle, kettle},
         "7;7;a;b;c;7;7;7;7;\r\n" + kettle.toUtf8() + "\r\n" + kettle.toUtf8() + "\r\n"},
        {"windows1251_file", oldCp1251, {kettle}, oldCp1251 + inWindows1251(kettle) + "\r\n"},
        {"utf8_mark_takes_plain_utf8",
         "\xEF\xBB\xBF"
         "1;\r\n",
         {kettle},
         "\xEF\xBB\xBF"
         "1;\r\n" +
             kettle.toUtf8() + "\r\n"},
        {"last_line_without_its_end",
         "7;7;a;b;c;7;7;7;7;",
         {kettle},
         "7;7;a;b;c;7;7;7;7;\r\n" + kettle.toUtf8() + "\r\n"},
        {"nothing_pending_leaves_an_unended_line_alone",
         "7;7;a;b;c;7;7;7;7;",
         {},
         "7;7;a;b;c;7;7;7;7;"},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, PlannedAppend, ::testing::ValuesIn(appendCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlannedAppend, RefusesATextTheWindows1251FileLacksNamingRecordAndCharacter) {
    SavePlan::Category planned;
    addPending(planned, QStringLiteral("1;2;белый;Чайник;Витязь;3;4;5;6;"));
    addPending(planned, QStringLiteral("1;2;white;Müller;Bosch;3;4;5;6;"));
    const QByteArray file = inWindows1251(u"5;1;серый;Утюг;Tefal;1;1;1;1;\r\n");
    try {
        planAppend(planned, 2, fileEndOf(file, planned.tally));
        FAIL() << "a text Windows-1251 lacks was planned into the file";
    } catch (const UnencodableLine& refusal) {
        EXPECT_EQ(refusal.category, 2);
        EXPECT_EQ(refusal.record, QStringLiteral("Müller"));
        EXPECT_EQ(refusal.pendingLine, 2u);
        EXPECT_EQ(refusal.character, U'ü');
        EXPECT_EQ(refusal.encoding, FileEncoding::Windows1251);
    }
}

// Three loaded lines in one source, positions 0 to 2.
class PlannedRewrite : public ::testing::Test {
protected:
    const QByteArray first = "1;1;a;Первый;m;1;1;1;1;\r\n";
    const QByteArray second = "2;2;b;Второй;m;2;2;2;2;\n"; // an LF alone stays an LF alone
    const QByteArray third = "3;3;c;Третий;m;3;3;3;3;\r\n";
    QByteArray file = first + second + third;
    SavePlan::Category planned;

    void oneSource(std::vector<std::size_t> gone = {}, std::size_t count = 3) {
        addSource(planned, sourceOver(file, 0, count, 0, file.size(), std::move(gone)));
    }
    QByteArray rewritten() { return planRewrite(file, planned, 0).content; }
};

TEST_F(PlannedRewrite, ReplacesALineKeepingItsLineEndAndEveryOtherByte) {
    oneSource();
    addChange(planned, Kind::Replace, 1, 0, QStringLiteral("9;9;z;Новый;m;9;9;9;9;"));
    EXPECT_EQ(rewritten(), first + "9;9;z;Новый;m;9;9;9;9;\n" + third);
}

TEST_F(PlannedRewrite, DropsALineWithItsLineEnd) {
    oneSource();
    addChange(planned, Kind::Drop, 1, 0);
    const FileWrite write = planRewrite(file, planned, 0);
    EXPECT_EQ(write.content, first + third);
    ASSERT_EQ(write.movedSources.size(), 1u);
    EXPECT_EQ(write.movedSources[0].gone, std::vector<std::size_t>{1});
    EXPECT_EQ(write.movedSources[0].length, quint64((first + third).size()));
}

TEST_F(PlannedRewrite, PutsAGoneLineBackWhereItWas) {
    file = first + third;
    oneSource({1});
    addChange(planned, Kind::Insert, 1, 0, QStringLiteral("2;2;b;Второй;m;2;2;2;2;"));
    const FileWrite write = planRewrite(file, planned, 0);
    EXPECT_EQ(write.content, first + "2;2;b;Второй;m;2;2;2;2;\r\n" + third);
    EXPECT_TRUE(write.movedSources[0].gone.empty());
}

TEST_F(PlannedRewrite, PutsLinesBackInTheirRecordsOrderWhicheverChangeComesFirst) {
    file = first;
    oneSource({1, 2});
    addChange(planned, Kind::Insert, 2, 0, QStringLiteral("3;3;c;Третий;m;3;3;3;3;"));
    addChange(planned, Kind::Insert, 1, 0, QStringLiteral("2;2;b;Второй;m;2;2;2;2;"));
    EXPECT_EQ(rewritten(), first + "2;2;b;Второй;m;2;2;2;2;\r\n" + third);
}

TEST_F(PlannedRewrite, PutsPendingLinesAfterTheRewrittenOnes) {
    oneSource();
    addChange(planned, Kind::Drop, 0, 0);
    addPending(planned, QStringLiteral("4;4;d;Четвёртый;m;4;4;4;4;"));
    const FileWrite write = planRewrite(file, planned, 0);
    EXPECT_EQ(write.content, second + third + "4;4;d;Четвёртый;m;4;4;4;4;\r\n");
    EXPECT_EQ(write.content.mid(qsizetype(write.appendedAt)), write.batch);
}

// The file's last line has no line end, and this save drops it and puts a
// line back after it: the line before it has its end, so none is added.
TEST_F(PlannedRewrite, DroppingAnUnendedLastLineAddsNoBlankLineBeforeALinePutBackAfterIt) {
    file = first + third.chopped(2);
    addSource(planned, sourceOver(file, 0, 3, 0, file.size(), {2}));
    addChange(planned, Kind::Drop, 1, 0);
    addChange(planned, Kind::Insert, 2, 0, QStringLiteral("5;5;e;Пятый;m;5;5;5;5;"));
    EXPECT_EQ(rewritten(), first + "5;5;e;Пятый;m;5;5;5;5;\r\n");
}

// Two sources put a line back after the file's unended last line: the
// line end goes once, before the first of them in the file's order,
// whichever change the plan lists first.
TEST_F(PlannedRewrite, EndsAnUnendedLastLineOnceBeforeTheFirstLinePutBackAfterIt) {
    file = first + third.chopped(2);
    addSource(planned, sourceOver(file, 0, 2, 0, file.size()));
    addSource(planned, sourceOver(file, 2, 1, file.size(), 0, {0}));
    addSource(planned, sourceOver(file, 3, 1, file.size(), 0, {0}));
    addChange(planned, Kind::Insert, 3, 3, QStringLiteral("7;7;g;Седьмой;m;7;7;7;7;"));
    addChange(planned, Kind::Insert, 2, 2, QStringLiteral("6;6;f;Шестой;m;6;6;6;6;"));
    EXPECT_EQ(rewritten(), first + third.chopped(2) + "\r\n6;6;f;Шестой;m;6;6;6;6;\r\n" +
                               "7;7;g;Седьмой;m;7;7;7;7;\r\n");
}

// A later load of the unchanged file gave the first source's records again
// (a copy, known after the next source): a line that source puts back at
// their border falls outside the copy's range as it falls outside the
// first's.
TEST_F(PlannedRewrite, ACopyOfASourceEndsWhereItsFirstEndsWhenALineIsPutBackAtItsBorder) {
    const QByteArray firstTwo = first + second;
    file = firstTwo + third;
    addSource(planned, sourceOver(file, 0, 2, 0, firstTwo.size()));
    addSource(planned, sourceOver(file, 2, 2, firstTwo.size(), third.size(), {0}));
    LineSource copy = sourceOver(file, 10, 2, 0, firstTwo.size());
    copy.order = planned.sources.back().order + 1;
    planned.sources.push_back(copy);
    planned.copyRoots.push_back(0);
    addChange(planned, Kind::Insert, 2, 2, QStringLiteral("5;5;e;Пятый;m;5;5;5;5;"));
    const FileWrite write = planRewrite(file, planned, 0);
    EXPECT_EQ(write.content, firstTwo + "5;5;e;Пятый;m;5;5;5;5;\r\n" + third);
    ASSERT_EQ(write.movedSources.size(), 3u);
    EXPECT_EQ(write.movedSources[0].length, quint64(firstTwo.size()));
    EXPECT_EQ(write.movedSources[2].firstPosition, 10u);
    EXPECT_EQ(write.movedSources[2].length, quint64(firstTwo.size()));
}

TEST_F(PlannedRewrite, RefusesAChangeOfLinesAnotherProgramChangedNamingTheLine) {
    oneSource();
    file[qsizetype(first.size() + second.size())] = '8'; // the third line, after the read
    addChange(planned, Kind::Replace, 0, 0, QStringLiteral("9;9;z;Новый;m;9;9;9;9;"));
    try {
        rewritten();
        FAIL() << "a changed file was rewritten over";
    } catch (const LinesMoved& refusal) {
        EXPECT_EQ(refusal.line, 1u);
    }
}

TEST_F(PlannedRewrite, KeepsASourceAnotherProgramChangedButMarksItNotValid) {
    const QByteArray changedLater = first + second;
    file = changedLater + third;
    addSource(planned, sourceOver(file, 0, 2, 0, changedLater.size()));
    addSource(planned, sourceOver(file, 2, 1, changedLater.size(), third.size()));
    file[changedLater.size()] = '8';
    addChange(planned, Kind::Drop, 0, 0);
    const FileWrite write = planRewrite(file, planned, 0);
    EXPECT_EQ(write.content, second + "8" + third.mid(1));
    ASSERT_EQ(write.movedSources.size(), 2u);
    EXPECT_TRUE(write.movedSources[0].valid);
    EXPECT_FALSE(write.movedSources[1].valid);
}

TEST_F(PlannedRewrite, RefusesAChangedLineTheWindows1251FileLacks) {
    file = inWindows1251(u"1;1;a;Первый;m;1;1;1;1;\r\n2;2;b;Второй;m;2;2;2;2;\r\n");
    oneSource({}, 2);
    addChange(planned, Kind::Replace, 1, 0, QStringLiteral("2;2;b;Zürich;m;2;2;2;2;"));
    try {
        rewritten();
        FAIL() << "a text Windows-1251 lacks was planned into the file";
    } catch (const UnencodableLine& refusal) {
        EXPECT_EQ(refusal.record, QStringLiteral("Zürich"));
        EXPECT_EQ(refusal.pendingLine, 0u); // a changed line, not a pending one
        EXPECT_EQ(refusal.character, U'ü');
    }
}

TEST_F(PlannedRewrite, WritesAChangedLineInTheWindows1251FilesOwnEncoding) {
    file = inWindows1251(u"1;1;a;Первый;m;1;1;1;1;\r\n2;2;b;Второй;m;2;2;2;2;\r\n");
    oneSource({}, 2);
    addChange(planned, Kind::Replace, 0, 0, QStringLiteral("1;1;a;Новый;m;1;1;1;1;"));
    EXPECT_EQ(rewritten(), inWindows1251(u"1;1;a;Новый;m;1;1;1;1;\r\n2;2;b;Второй;m;2;2;2;2;\r\n"));
}

} // namespace
