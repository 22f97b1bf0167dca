// The save's statements: a hundred corrections in one statement still
// refuse exactly the rows another workstation changed or removed, and the
// texts that a statement built from them would break travel as values.

#include "DatabaseFixture.h"
#include "DatabaseStore.h"
#include "TextBridge.h"

#include <set>

namespace {

class SaveStatementsTest : public DatabaseTest {
protected:
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage("UTF-8"); }

    // Each store stands for one workstation: it keeps its own view of the row versions it has
    // loaded.
    std::unique_ptr<DatabaseStore> newStore() { return std::make_unique<DatabaseStore>(conninfo_); }
    // Row n gets cost n and a name ending in n, all in one statement. The cast tells the server
    // which type the text parameter has.
    void insertRows(int count) {
        connection().query("INSERT INTO delivery (cost, name) SELECT n, 'Товар ' || n FROM "
                           "generate_series(1, $1::integer) AS n",
                           {std::to_string(count)});
    }
    // Finds a row by its place in id order, which matches the position in a freshly loaded store.
    // Tombstones are counted too, so removing position 60 does not shift the rows after it.
    std::string serverName(std::size_t position) {
        const PgResult row =
            connection().query("SELECT name FROM delivery ORDER BY id OFFSET $1::bigint LIMIT 1",
                               {std::to_string(position)});
        return row.rows() ? std::string(row.value(0, 0)) : "<none>";
    }
};

// Of 150 rows, one side changes four and the other corrects the first hundred, those four
// included: 100 - 4 = 96 corrections must be written and exactly four refused.
TEST_F(SaveStatementsTest, AmongAHundredCorrectionsExactlyThoseChangedElsewhereComeBack) {
    insertRows(150);
    Objects mine, theirs;
    auto here = newStore(), there = newStore();
    // Both stores load before either saves, so this one still holds the old versions when the
    // other's changes reach the server.
    here->load(mine);
    there->load(theirs);
    // Another workstation corrects three records and removes one.
    const std::set<std::size_t> corrected{3, 47, 99}, removed{60};
    for (std::size_t p : corrected) {
        Delivery record = theirs.deliv[p];
        record.name = "Там " + std::to_string(p);
        theirs.replaceRecord(p, record);
    }
    theirs.removeRecords(0, {removed.begin(), removed.end()});
    // This save has to come first: it raises the versions of the four rows, and that makes the
    // later save stale for them.
    ASSERT_TRUE(there->save(theirs).conflicts.empty());

    // This one corrects the first hundred and adds a hundred.
    for (std::size_t p = 0; p < 100; ++p) {
        // Additions are mixed in with the corrections to show that a refused correction does not
        // stop the inserts of the same save.
        Delivery record = mine.deliv[p];
        record.name = "Здесь " + std::to_string(p);
        mine.replaceRecord(p, record);
        mine.pushPending(Delivery(int(p), 1, "Белый", "Новая", "Марка", 1, 2, 3, 4));
    }
    const DatabaseSaveReport report = here->save(mine);
    std::set<std::size_t> refused;
    for (const SaveConflict& conflict : report.conflicts) {
        refused.insert(conflict.position);
        // Only position 60 was removed; 3, 47 and 99 were corrected and still exist, so the two
        // kinds of conflict must be told apart.
        EXPECT_EQ(conflict.goneOnServer, removed.count(conflict.position) == 1)
            << conflict.position;
        EXPECT_EQ(conflict.changedBy, QStringLiteral("postgres"));
        EXPECT_FALSE(conflict.changedAt.isEmpty());
    }
    EXPECT_EQ(refused, (std::set<std::size_t>{3, 47, 60, 99}));
    EXPECT_EQ(report.corrected[0], 96u);
    EXPECT_EQ(report.inserted[0], 100u);

    // Each side kept what it wrote; the refused four stay pending here.
    for (std::size_t p = 0; p < 100; ++p) {
        // The three contested rows keep the first writer's text. The removed row is in neither
        // branch, as only its refusal matters here.
        if (corrected.count(p)) {
            EXPECT_EQ(serverName(p), "Там " + std::to_string(p));
        } else if (!removed.count(p)) {
            EXPECT_EQ(serverName(p), "Здесь " + std::to_string(p));
        }
        EXPECT_EQ(mine.isChanged(0, p), refused.count(p) == 1) << p;
        // A refusal does not take the user's text away: the store shows its own correction at all
        // hundred positions, written or not.
        EXPECT_EQ(mine.deliv[p].name, "Здесь " + std::to_string(p));
    }
    EXPECT_EQ(mine.changeCount(), 4u);
    // The refusal did not refresh the versions the store knows, so a second save cannot silently
    // overwrite the other workstation's work.
    EXPECT_EQ(here->save(mine).conflicts.size(), 4u) << "saving again refuses them again";
}

// Texts that break a statement that quotes them itself, or an array or COPY
// literal built carelessly.
struct AwkwardText {
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char* name;
    const char* text;
};
// Several entries mean something only inside a literal: \N is a null in COPY, an unquoted NULL is
// a null in an array, and unquoted outer spaces are dropped there. None may contain a semicolon or
// a line break, since the text columns refuse those.
const AwkwardText awkwardTexts[] = {
    {"Injection", "x' OR '1'='1"},
    {"StatementEnded", "') DROP TABLE delivery --"},
    {"DoubleQuotes", "\"quoted\""},
    {"Backslash", "back\\slash"},
    {"TrailingBackslash", "trailing\\"},
    {"Tab", "tab\there"},
    {"CopyNull", "\\N"},
    {"WordNull", "NULL"},
    {"ArrayBracesAndComma", "{braces,comma}"},
    {"EscapedQuote", "a\"b\\\"c"},
    {"Empty", ""},
    {"CyrillicAndGuillemets", "Холодильник «Атлант»"},
    {"OuterSpaces", " spaces "},
};

// GoogleTest finds this by the argument's type and uses it to show the parameter in its messages.
void PrintTo(const AwkwardText& awkward, std::ostream* out) { *out << awkward.name; }

class AwkwardTextTest : public SaveStatementsTest,
                        public ::testing::WithParamInterface<AwkwardText> {};

// Sends each text through both ways a save writes, the insert and then the correction, and reads
// it back by a direct query and by another store.
TEST_P(AwkwardTextTest, TravelsIntactThroughTheInsertAndTheCorrection) {
    const std::string text = GetParam().text;
    Objects writing;
    auto writer = newStore();
    writer->load(writing);
    writing.pushPending(Delivery(1, 2, text, text, "Марка", 3, 4, 5, 6));
    ASSERT_EQ(writer->save(writing).inserted[0], 1u);
    // The query binds the text as a parameter and lets the server compare it, so this check does
    // not depend on how the store reads.
    EXPECT_EQ(connection()
                  .query("SELECT count(*) FROM delivery WHERE color = $1 AND name = $1", {text})
                  .integer(0, 0),
              1);

    // Corrected to the text inside another, with the mark now the text too.
    Delivery corrected = writing.deliv[0];
    // The brackets move the awkward characters away from the ends, while mark receives the bare
    // text: " spaces " gives "( spaces )" in one column and " spaces " in the other, and the empty
    // text gives "()".
    corrected.name = "(" + text + ")";
    corrected.mark = text;
    writing.replaceRecord(std::size_t(0), corrected);
    ASSERT_EQ(writer->save(writing).corrected[0], 1u);

    // A new store has nothing in memory, so what it shows can only have come from the server.
    Objects reading;
    newStore()->load(reading);
    ASSERT_EQ(reading.size(0), 1u);
    // The correction did not touch the color, which must still be the text from the insert.
    EXPECT_EQ(reading.deliv[0].color, text);
    EXPECT_EQ(reading.deliv[0].name, corrected.name);
    EXPECT_EQ(reading.deliv[0].mark, text);
    // One row means that the correction changed the record in place and added none.
    EXPECT_EQ(connection().query("SELECT count(*) FROM delivery").integer(0, 0), 1);
}

INSTANTIATE_TEST_SUITE_P(Texts, AwkwardTextTest, ::testing::ValuesIn(awkwardTexts),
                         [](const ::testing::TestParamInfo<AwkwardText>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
