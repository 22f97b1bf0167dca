// A large import, which goes the bulk way where the role owns the tables:
// the same records, ids and notification as the plain way, the table's
// indexes and trigger as they were, and nothing left behind by a failure.

#include "ChangeListener.h"
#include "DatabaseFixture.h"
#include "DatabaseTransfer.h"
#include "TemporaryFolder.h"
#include "TextBridge.h"

namespace {

// Enough lines for the bulk way, with texts that a careless COPY would
// break: quotes, backslashes, tabs, an injection, Cyrillic, \N and \.,
// and the integers' extremes.
QByteArray bulkFile(std::size_t lines) {
    static const char* const texts[] = {"x' OR '1'='1",           "a\\b\tc\\t", "\\N", "\\.",
                                        "Холодильник \"Атлант\"", "O'Brien",    "",    "{a,b}"};
    QByteArray file;
    for (std::size_t n = 0; n < lines; ++n) {
        const char* text = texts[n % std::size(texts)];
        file += QByteArray::number(qlonglong(n)) + ';' +
                QByteArray::number(n % 3 == 0 ? -2147483647 - 1 : 2147483647) + ";Белый;" + text +
                ';' + texts[(n + 3) % std::size(texts)] + ";7;50;300;2;\r\n";
    }
    return file;
}

class BulkImportTest : public DatabaseTest {
protected:
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage("UTF-8"); }
    static constexpr std::size_t lines = bulkImportRecords + 1000;

    void writeFolder(const TemporaryFolder& folder, const QByteArray& delivery) {
        TemporaryFolder::writeFile(folder.filePath(QStringLiteral("Delivery.txt")), delivery);
    }
    // The table's indexes, constraints and triggers as the catalog defines them.
    std::string tableDefinition(const std::string& table) {
        const PgResult result = connection().query(
            "SELECT string_agg(d, E'\\n' ORDER BY d) FROM (SELECT pg_get_indexdef(indexrelid) "
            "AS d FROM pg_index WHERE indrelid = $1::regclass UNION ALL SELECT conname || ' ' "
            "|| pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = $1::regclass "
            "UNION ALL SELECT pg_get_triggerdef(oid) || ' ' || tgenabled::text FROM pg_trigger "
            "WHERE "
            "tgrelid = $1::regclass AND NOT tgisinternal) AS definitions",
            {table});
        return std::string(result.value(0, 0));
    }
    long long number(const std::string& sql) { return connection().query(sql).integer(0, 0); }
    void exportsTheFile(const QByteArray& expected) {
        TemporaryFolder out;
        exportCategoryFiles(connection(), out.path());
        const QByteArray exported =
            TemporaryFolder::readFile(out.filePath(QStringLiteral("Delivery.txt")));
        EXPECT_EQ(exported.size(), expected.size());
        EXPECT_TRUE(exported == expected) << "the records did not come back byte for byte";
    }
};

TEST_F(BulkImportTest, IntoAnEmptyTableItRemakesTheIndexesAndTheTriggerAndLosesNothing) {
    const std::string before = tableDefinition("delivery");
    // A row added and removed before: the sequence has moved on.
    connection().run("INSERT INTO delivery (cost) VALUES (1); DELETE FROM delivery");
    ChangeListener listener(conninfo_);

    TemporaryFolder in;
    const QByteArray file = bulkFile(lines);
    writeFolder(in, file);
    const TransferSummary summary = importCategoryFiles(connection(), in.path(), false);
    EXPECT_EQ(summary.ways[0], ImportWay::bulkNewIndexes);
    EXPECT_EQ(summary.records[0], lines);
    EXPECT_EQ(tableDefinition("delivery"), before);
    EXPECT_EQ(number("SELECT count(*) FROM delivery"), qint64(lines));

    // The ids follow the sequence, in the file's order, and a row added
    // afterwards comes after them.
    EXPECT_EQ(number("SELECT min(id) FROM delivery"), 2);
    EXPECT_EQ(number("SELECT max(id) FROM delivery"), qint64(lines) + 1);
    EXPECT_EQ(number("SELECT count(*) FROM delivery WHERE cost <> id - 2"), 0);
    connection().run("INSERT INTO delivery (cost) VALUES (-1)");
    EXPECT_EQ(number("SELECT id FROM delivery WHERE cost = -1"), qint64(lines) + 2);
    // The import's rows share one change number; the row after has its own.
    EXPECT_EQ(number("SELECT count(DISTINCT change) FROM delivery"), 2);

    // One notice for the import, as the trigger words one of many rows.
    const std::vector<ChangeNotice> notices = awaitNotices(listener);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0].category, 0);
    EXPECT_EQ(notices[0].kind, "insert");
    EXPECT_TRUE(notices[0].idsLeftOut);
    EXPECT_EQ(notices[0].since + 1, number("SELECT min(change) FROM delivery"));
    EXPECT_EQ(listener.changedSince<Delivery>(notices[0].since).size(), lines + 1);
    EXPECT_GT(notices[0].oldestRunning, 0) << "its rows are to be found by the index";
    EXPECT_EQ(listener.changedRows<Delivery>(notices[0]).size(), lines + 1);

    connection().run("DELETE FROM delivery WHERE cost = -1");
    exportsTheFile(file);
}

TEST_F(BulkImportTest, AListenerCatchingUpAfterTheImportReadsEachOfItsRowsOnce) {
    // A workstation that has read every change up to a row saved before.
    connection().run("INSERT INTO delivery (cost, name) VALUES (-1, 'Было')");
    ChangeListener listener(conninfo_);
    ASSERT_EQ(listener.changedSince<Delivery>(0).size(), 1u);
    const long long seenBefore = listener.lastChange();

    TemporaryFolder in;
    writeFolder(in, bulkFile(lines));
    ASSERT_EQ(importCategoryFiles(connection(), in.path(), false).ways[0],
              ImportWay::bulkNewIndexes);
    const long long imported = number("SELECT min(change) FROM delivery WHERE name <> 'Было'");
    EXPECT_EQ(number("SELECT count(DISTINCT change) FROM delivery WHERE change >= " +
                     std::to_string(imported)),
              1);
    EXPECT_GT(imported, seenBefore);
    // Saved after the import, while the listener was away.
    connection().run("INSERT INTO delivery (cost, name) VALUES (-2, 'После')");

    // Catching up reads the whole import and the row after it, and stops
    // after the latest.
    listener.reconnect();
    const std::vector<ServerRow<Delivery>> missed = listener.changedSince<Delivery>(seenBefore);
    ASSERT_EQ(missed.size(), lines + 1);
    EXPECT_EQ(missed.back().record.name, "После");
    EXPECT_EQ(missed.front().record.cost, 0);
    EXPECT_GT(listener.lastChange(), imported);
    // A correction of one imported row later: the next catch-up reads that
    // row alone, not the import again.
    connection().run("UPDATE delivery SET cost = 77 WHERE cost = 5");
    const std::vector<ServerRow<Delivery>> next =
        listener.changedSince<Delivery>(listener.lastChange());
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].record.cost, 77);
}

TEST_F(BulkImportTest, IntoAFullerTableItKeepsTheIndexesUpRowByRow) {
    connection().query("INSERT INTO delivery (cost, name) SELECT -n, 'Было' FROM "
                       "generate_series(1, $1::integer) AS n",
                       {std::to_string(lines + 1)});
    const std::string before = tableDefinition("delivery");
    TemporaryFolder in;
    writeFolder(in, bulkFile(lines));
    const TransferSummary summary = importCategoryFiles(connection(), in.path(), false);
    EXPECT_EQ(summary.ways[0], ImportWay::bulk);
    EXPECT_EQ(tableDefinition("delivery"), before);
    EXPECT_EQ(number("SELECT count(*) FROM delivery"), qint64(2 * lines + 1));
    EXPECT_EQ(number("SELECT count(DISTINCT id) FROM delivery"), qint64(2 * lines + 1));
}

TEST_F(BulkImportTest, ARoleThatDoesNotOwnTheTablesImportsThePlainWay) {
    PostgresCluster::instance().superuserSql(
        "postgres", "DO $$ BEGIN CREATE ROLE apr_bulk_importer LOGIN; EXCEPTION WHEN "
                    "duplicate_object THEN NULL; END $$");
    connection().run("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO "
                     "apr_bulk_importer; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO "
                     "apr_bulk_importer");
    const std::string before = tableDefinition("delivery");
    PgConnection importer(PostgresCluster::instance().conninfo(database_, "apr_bulk_importer"));
    TemporaryFolder in;
    const QByteArray file = bulkFile(lines);
    writeFolder(in, file);
    const TransferSummary summary = importCategoryFiles(importer, in.path(), false);
    EXPECT_EQ(summary.ways[0], ImportWay::plain);
    EXPECT_EQ(tableDefinition("delivery"), before);
    EXPECT_EQ(number("SELECT count(*) FROM delivery WHERE created_by = 'apr_bulk_importer'"),
              qint64(lines));
    exportsTheFile(file);
}

TEST_F(BulkImportTest, ATableAnotherSessionHoldsIsNotWaitedForButImportedThePlainWay) {
    PgConnection reader(conninfo_);
    PgTransaction holding(reader);
    reader.run("LOCK TABLE delivery IN ACCESS SHARE MODE");
    TemporaryFolder in;
    writeFolder(in, bulkFile(lines));
    const TransferSummary summary = importCategoryFiles(connection(), in.path(), false);
    EXPECT_EQ(summary.ways[0], ImportWay::plain);
    EXPECT_EQ(number("SELECT count(*) FROM delivery"), qint64(lines));
}

TEST_F(BulkImportTest, AFailureLeavesTheTableItsIndexesAndItsTriggerAsTheyWere) {
    const std::string before = tableDefinition("delivery");
    TemporaryFolder in;
    // A carriage return inside the last line: the file's line reads, but
    // the text could not be written back as one line.
    writeFolder(in, bulkFile(lines) + "1;2;Бел\rый;a;b;3;4;5;6;\r\n");
    EXPECT_THROW(importCategoryFiles(connection(), in.path(), false), DatabaseError);
    EXPECT_EQ(tableDefinition("delivery"), before);
    EXPECT_EQ(number("SELECT count(*) FROM delivery"), 0);
    EXPECT_EQ(number("SELECT count(*) FROM imports"), 0);
}

} // namespace
