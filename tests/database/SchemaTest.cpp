// The schema the program makes: a table per category whose columns follow
// the field table, the life of every row kept by the server, texts that
// can always go back to a file line.

#include "DatabaseFixture.h"
#include "DatabaseStorage.h"
#include "DatabaseStore.h"
#include "TextBridge.h"

#include <QFile>
#include <QProcess>
#include <set>

namespace {

using SchemaTest = DatabaseTest;

// The lambda runs once per category and receives the type through std::type_identity. The expected
// columns are built from the same field table the program uses, so a field added there is checked
// here without editing the test.
TEST_F(SchemaTest, EveryCategoryHasATableWithItsFieldsInOrderThenTheRowsLife) {
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        const PgResult columns = connection().query(
            "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = $1 "
            "ORDER BY ordinal_position",
            {schema::tableName<Leaf>()});
        // The vectors are compared element by element, so the order counts: id first, then the
        // category's fields, then the columns of the row's life.
        std::vector<std::string> expected{"id bigint"};
        for (const auto& field : CategoryTraits<Leaf>::fields)
            expected.push_back(std::string(field.column) +
                               (field.kind() == FieldKind::Integer ? " integer" : " text"));
        for (const char* life : {"version integer", "deleted boolean", "created_by text",
                                 "created_at timestamp with time zone", "changed_by text",
                                 "changed_at timestamp with time zone", "change bigint",
                                 "changed_xid xid8", "entry_key uuid"})
            expected.emplace_back(life);
        // Each column becomes "name type", for example "id bigint", the form the expected list
        // uses.
        std::vector<std::string> actual;
        actual.reserve(std::size_t(columns.rows()));
        for (int row = 0; row < columns.rows(); ++row)
            actual.push_back(std::string(columns.value(row, 0)) + ' ' +
                             std::string(columns.value(row, 1)));
        EXPECT_EQ(actual, expected) << schema::tableName<Leaf>();
    });
    // The loop takes its names from the program's own tables, so a changed name would pass there.
    // These two literals pin one table name and one column name; index 7 is the eighth field.
    EXPECT_EQ(schema::tableName<NotDelivery>(), "notdelivery");
    EXPECT_STREQ(CategoryTraits<Discount>::fields[7].column, "salesellerid");
}

TEST_F(SchemaTest, IsMadeOnceAndAcceptedAfterwards) {
    // The fixture's database already has the schema, so a second call must report that it made
    // nothing and must not throw.
    EXPECT_FALSE(schema::createSchema(connection())); // already there
    EXPECT_NO_THROW(schema::requireSchema(connection()));
    const PgResult version = connection().query("SELECT version FROM appliance_schema");
    // The version table holds a single row; a repeated creation that added another would fail
    // here.
    ASSERT_EQ(version.rows(), 1);
    EXPECT_EQ(version.integer(0, 0), schema::version);
}

TEST_F(SchemaTest, ALaterSchemaOrNoneIsRefusedWithWhatToDo) {
    // Any number above schema::version would do: the point is a database made by a later program.
    connection().run("UPDATE appliance_schema SET version = 7");
    try {
        schema::requireSchema(connection());
        // FAIL records the failure and returns from the test; it throws nothing, so the handler
        // below sees only the error of requireSchema.
        FAIL() << "a later schema was accepted";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), DatabaseFailure::Kind::SchemaNewer) << e.what();
        // Both numbers travel in the error as data, so a message can name the installed version
        // and the one this program knows.
        EXPECT_EQ(e.failure().installed, 7) << e.what();
        EXPECT_EQ(e.failure().known, schema::version) << e.what();
    }
    // A second database is needed because the fixture's own one already has the schema.
    const std::string empty = PostgresCluster::instance().newDatabase();
    PgConnection bare(PostgresCluster::instance().conninfo(empty));
    try {
        schema::requireSchema(bare);
        FAIL() << "a database without the schema was accepted";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), DatabaseFailure::Kind::SchemaMissing) << e.what();
    }
}

TEST_F(SchemaTest, ANonUtf8DatabaseIsRefused) {
    // PostgreSQL allows an encoding other than the template's only when copying template0, and the
    // C locale goes with every encoding.
    PostgresCluster::instance().superuserSql(
        "postgres", "CREATE DATABASE latin ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' "
                    "TEMPLATE template0");
    PgConnection latin(PostgresCluster::instance().conninfo("latin"));
    try {
        // The refusal is expected from createSchema itself, before any table exists.
        schema::createSchema(latin);
        FAIL() << "the schema was made in a LATIN1 database";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), DatabaseFailure::Kind::NotUtf8) << e.what();
    }
}

// Every text column refuses what would break its file line, whatever way
// the row is written; the values go as bound parameters.
TEST_F(SchemaTest, EveryTextColumnRefusesSemicolonsAndLineBreaks) {
    // Counts the columns really tried, so that the test cannot pass by skipping some or all of
    // them.
    int textColumns = 0;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        for (const auto& field : CategoryTraits<Leaf>::fields) {
            if (field.kind() != FieldKind::Text)
                continue;
            ++textColumns;
            // The forbidden characters are tried in the middle, alone and at the end, and the
            // carriage return and line feed each by itself.
            for (const char* bad : {"a;b", "a\rb", "a\nb", ";", "line\r\n"}) {
                // Table and column names cannot be bound as parameters, so they are joined into
                // the text; the value is bound.
                const std::string sql = "INSERT INTO " + schema::tableName<Leaf>() + " (" +
                                        field.column + ") VALUES ($1)";
                try {
                    connection().query(sql, {bad});
                    // A non-fatal failure, so the remaining columns and texts are still tried and
                    // reported.
                    ADD_FAILURE() << field.column << " took " << bad;
                } catch (const DatabaseError& e) {
                    // 23514 is PostgreSQL's code for a violated check constraint, so the refusal
                    // comes from the table and holds for every writer.
                    EXPECT_EQ(e.sqlState(), "23514") << e.what();
                    EXPECT_EQ(e.kind(), DatabaseFailure::Kind::TextRefused) << e.what();
                    // The error has to lead back to the category and to the field's caption, which
                    // the program can show in place of a column name.
                    EXPECT_EQ(e.failure().category, categoryIndex<Leaf>) << e.what();
                    EXPECT_EQ(e.failure().field.toStdString(), field.caption) << e.what();
                }
            }
            // The counterpart: quotes, a backslash and a tab do no harm to a file line and must be
            // accepted, so the constraint may not be wider than needed.
            EXPECT_NO_THROW(connection().query("INSERT INTO " + schema::tableName<Leaf>() + " (" +
                                                   field.column + ") VALUES ($1)",
                                               {"x' OR '1'='1 \\ \"\t"}));
        }
    });
    // Devicle's three everywhere; the discount's and the gift's names, the defect's cause
    // in both broken categories, the repair's difficulty.
    EXPECT_EQ(textColumns, 3 * 6 + 1 + 1 + 2 + 1);
}

TEST_F(SchemaTest, TheServerRaisesTheVersionAndNamesTheChangerOfEveryUpdate) {
    // Only the cost is given; the other columns take their defaults, which the last check of this
    // test relies on.
    connection().query("INSERT INTO delivery (cost) VALUES ($1)", {"5"});
    const PgResult before =
        connection().query("SELECT id, version, change, created_by FROM delivery");
    // Even an update that tries to set the row's life itself.
    connection().query("UPDATE delivery SET cost = 6, version = 1, change = 0, created_by = $1",
                       {"someone"});
    const PgResult after = connection().query(
        "SELECT id, version, change, created_by, changed_by, name FROM delivery");
    EXPECT_EQ(after.integer(0, 0), before.integer(0, 0));
    // The update asked for version 1, yet the row went from 1 to 2: the server sets the value
    // itself, so a client cannot hide a change from the version check of a save.
    EXPECT_EQ(after.integer(0, 1), 2);
    // The statement set change to 0, but the number must still grow past the one given at the
    // insert.
    EXPECT_GT(after.integer(0, 2), before.integer(0, 2));
    // The attempt to write "someone" as the creator is ignored, and the changer is the connected
    // user.
    EXPECT_EQ(after.value(0, 3), "postgres");
    EXPECT_EQ(after.value(0, 4), "postgres");
    EXPECT_EQ(after.value(0, 5), "NoName"); // a column left out takes the record's default
}

// A plain TEST, because it needs no server. The file is opened without text mode, so the
// comparison is byte for byte, line ends included.
TEST(SchemaFile, IsTheSqlThatCreateSchemaRuns) {
    QFile file(QStringLiteral(SCHEMA_SQL_PATH));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), schema::creationSql());
}

} // namespace

namespace {

// Reads the options a live connection really uses, defaults filled in. The array ends at an entry
// without a keyword, an option without a value has a null val, and the array must be freed with
// PQconninfoFree; the value is copied out before that.
std::string optionOf(PGconn* conn, std::string_view keyword) {
    std::string value = "<unset>";
    PQconninfoOption* options = PQconninfo(conn);
    for (const PQconninfoOption* option = options; option->keyword; ++option)
        if (keyword == option->keyword && option->val)
            value = option->val;
    PQconninfoFree(options);
    return value;
}

// A connection whose network goes away must end, not hang a save: every
// connection carries keepalives and a user timeout unless its string
// says otherwise.
TEST_F(SchemaTest, EveryConnectionCarriesKeepalivesAndATimeoutThatItsStringMayOverride) {
    EXPECT_EQ(optionOf(connection().get(), "keepalives"), "1");
    // This option is in milliseconds, so 30 seconds, whereas connect_timeout on the next line is
    // in seconds.
    EXPECT_EQ(optionOf(connection().get(), "tcp_user_timeout"), "30000");
    EXPECT_EQ(optionOf(connection().get(), "connect_timeout"), "10");
    // The connection string is a list of keyword=value pairs, so more of them can simply be
    // appended.
    PgConnection own(conninfo_ + " tcp_user_timeout=5000 application_name=kassa2");
    EXPECT_EQ(optionOf(own.get(), "tcp_user_timeout"), "5000");
    EXPECT_EQ(std::string(own.query("SHOW application_name").value(0, 0)), "kassa2");
    // Overriding one option must not drop the others: the idle time is not in the string and still
    // has the program's value.
    EXPECT_EQ(optionOf(own.get(), "keepalives_idle"), "10");
    // The place is read from the open connection, and only the beginning of the database name is
    // checked because the rest differs from one test database to the next.
    const StoragePlace reached = placeOfConnection(own);
    EXPECT_TRUE(reached.name.startsWith(QStringLiteral("shop"))) << reached.name.toStdString();
    EXPECT_FALSE(reached.user.isEmpty());
    EXPECT_TRUE(reached.server.isEmpty()) << "a Unix socket's folder is this computer, unnamed";
}

} // namespace

namespace {

// A database that the program's first schema made, with records in it,
// brought to this program's schema by --create-schema: the records stay
// as they were, the tables end as a new database's, and the store works on
// them. Until then the program refuses it, saying what to run.
class SchemaUpgrade : public ::testing::Test {
protected:
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage("UTF-8"); }
    // Builds an old database by hand: an empty one, then the SQL of the first schema, then
    // records. The class derives from ::testing::Test directly so that nothing else prepares its
    // database.
    void SetUp() override {
        REQUIRE_POSTGRES();
        database_ = PostgresCluster::instance().newDatabase();
        conninfo_ = PostgresCluster::instance().conninfo(database_);
        connection_ = std::make_unique<PgConnection>(conninfo_);
        QFile first(QStringLiteral(SCHEMA_VERSION_1_PATH));
        ASSERT_TRUE(first.open(QIODevice::ReadOnly));
        connection_->run(first.readAll().toStdString());
        // The rows cover the cases an upgrade could damage: one untouched, one updated, one
        // tombstone, a record in a second category and an entry in imports.
        connection_->run("INSERT INTO delivery (cost, name) VALUES (1, 'Первый'), (2, 'Второй'), "
                         "(3, 'Третий'); UPDATE delivery SET cost = 20 WHERE id = 2; UPDATE "
                         "delivery SET deleted = true WHERE id = 3; INSERT INTO repair (cost) "
                         "VALUES (5); INSERT INTO imports (hash, file, records) VALUES ('abc', "
                         "'Repair.txt', 1)");
    }

    // The rows as the server holds them, life columns of the first version included.
    std::vector<std::string> rows(PgConnection& db, const std::string& table) {
        // One text per row, in id order, makes the state before and after the upgrade comparable
        // as two vectors. concat_ws skips nulls. The columns changed_xid and entry_key are left
        // out here and checked separately after the upgrade.
        const PgResult result = db.query("SELECT concat_ws(' ', id, version, deleted, change, "
                                         "created_by, changed_by, cost, name) FROM " +
                                         table + " ORDER BY id");
        std::vector<std::string> all;
        all.reserve(std::size_t(result.rows()));
        for (int r = 0; r < result.rows(); ++r)
            all.emplace_back(result.value(r, 0));
        return all;
    }
    // What defines the tables, their indexes, triggers and functions, by name.
    static std::vector<std::string> definitions(PgConnection& db) {
        // Every definition becomes one line of text and the whole is sorted, so the order of
        // creation does not matter. The coalesce is needed because joining a null default would
        // turn the whole line into null, and internal triggers are excluded because PostgreSQL
        // makes those itself.
        const PgResult result = db.query(
            "SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable || "
            "' ' || coalesce(column_default, '') FROM information_schema.columns WHERE "
            "table_schema = 'public' UNION ALL SELECT indexdef FROM pg_indexes WHERE schemaname "
            "= 'public' UNION ALL SELECT pg_get_triggerdef(oid) FROM pg_trigger WHERE NOT "
            "tgisinternal UNION ALL SELECT pg_get_functiondef(p.oid) FROM pg_proc AS p JOIN "
            "pg_namespace AS n ON n.oid = p.pronamespace WHERE n.nspname = 'public' UNION ALL "
            "SELECT conrelid::regclass || ' ' || pg_get_constraintdef(oid) FROM pg_constraint "
            "WHERE connamespace = 'public'::regnamespace ORDER BY 1");
        std::vector<std::string> all;
        all.reserve(std::size_t(result.rows()));
        for (int r = 0; r < result.rows(); ++r)
            all.emplace_back(result.value(r, 0));
        return all;
    }
    struct Run {
        int exitCode;
        QString out, err;
    };
    // Runs the real program as a separate process, so its exit code and printed text are tested
    // too. The arguments go as a list, so the spaces in the connection string need no quoting, and
    // the output is decoded as UTF-8 for its Cyrillic text.
    Run createSchemaCommand() {
        QProcess program;
        program.start(QStringLiteral(PROGRAM_PATH),
                      {"--database", QString::fromStdString(conninfo_), "--create-schema"});
        // Waits up to 60 seconds; the check is non-fatal because the function still has to return
        // a result.
        EXPECT_TRUE(program.waitForFinished(60000));
        return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
                QString::fromUtf8(program.readAllStandardError())};
    }

    std::string database_, conninfo_;
    std::unique_ptr<PgConnection> connection_;
};

TEST_F(SchemaUpgrade, IsRefusedWithWhatToRunThenUpgradedKeepingEveryRecord) {
    // Taken before the upgrade, with the tombstone included, to be compared with the same query
    // afterwards.
    const std::vector<std::string> before = rows(*connection_, "delivery");
    ASSERT_EQ(before.size(), 3u);
    try {
        schema::requireSchema(*connection_);
        FAIL() << "the first version's schema was taken for this one";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.failure().kind, DatabaseFailure::Kind::SchemaOlder) << e.what();
        EXPECT_EQ(e.failure().installed, 1) << e.what();
        EXPECT_EQ(e.failure().known, schema::version) << e.what();
    }
    Objects refused;
    // The store must refuse as well. Construction and load stand in one expression, so a throw
    // from either satisfies the check.
    EXPECT_THROW(DatabaseStore(conninfo_).load(refused), DatabaseError);

    const Run upgraded = createSchemaCommand();
    EXPECT_EQ(upgraded.exitCode, 0) << upgraded.err.toStdString();
    EXPECT_TRUE(upgraded.out.startsWith(QStringLiteral("Таблицы записей обновлены с версии 1 до "
                                                       "версии 2.")))
        << upgraded.out.toStdString();
    EXPECT_NO_THROW(schema::requireSchema(*connection_));
    // Equal versions, change numbers and changers mean that the upgrade did not count as an update
    // of the rows, although the server raises these on ordinary updates.
    EXPECT_EQ(rows(*connection_, "delivery"), before);
    EXPECT_EQ(rows(*connection_, "repair").size(), 1u);
    // Rows from before the upgrade have no known transaction or entry key: all three, the
    // tombstone too, must hold 0 and null.
    EXPECT_EQ(std::string(connection_
                              ->query("SELECT count(*) FROM delivery WHERE changed_xid = "
                                      "'0' AND entry_key IS NULL")
                              .value(0, 0)),
              "3");
    EXPECT_EQ(std::string(connection_->query("SELECT file FROM imports").value(0, 0)),
              "Repair.txt");
    EXPECT_EQ(std::string(connection_->query("SELECT version FROM appliance_schema").value(0, 0)),
              "2");

    // The tables are those a new database gets, to the letter.
    const std::string fresh = PostgresCluster::instance().newDatabase();
    // The yardstick is a database that never had the first schema. If the upgrade left out an
    // index, a trigger, a function or a constraint, or worded one differently, the two lists would
    // differ.
    PgConnection made(PostgresCluster::instance().conninfo(fresh));
    ASSERT_TRUE(schema::createSchema(made));
    EXPECT_EQ(definitions(*connection_), definitions(made));

    // Run again, it finds nothing to do.
    const Run again = createSchemaCommand();
    // A repeated run is a success, not an error, so the command can be given without first
    // checking the database.
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.startsWith(QStringLiteral("Таблицы записей уже есть.")))
        << again.out.toStdString();

    // The store works on the upgraded tables: a load, a correction and a
    // new record, each written once; the correction names its transaction.
    Objects store;
    DatabaseStore db(conninfo_);
    db.load(store);
    // Three rows were inserted, but row 3 is a tombstone and is not loaded, so the store shows
    // rows 1 and 2; the second has the cost 20 from its update.
    ASSERT_EQ(store.size(0), 2u);
    EXPECT_EQ(store.deliv[1].cost, 20);
    Delivery changed = store.deliv[0];
    changed.cost = 100;
    store.replaceRecord(std::size_t(0), changed);
    store.pushPending(Delivery(4, 1, "Белый", "Четвёртый", "m", 1, 2, 3, 4));
    const DatabaseSaveReport saved = db.save(store);
    // One correction and one insert, with no conflict: the versions carried over from the old
    // schema are accepted by the save's check.
    EXPECT_EQ(saved.corrected[0], 1u);
    EXPECT_EQ(saved.inserted[0], 1u);
    EXPECT_TRUE(saved.conflicts.empty());
    // Two rows must match: row 1, whose correction recorded its transaction, and the new record,
    // which also has an entry key. Row 2 was not written since the upgrade and still has 0.
    EXPECT_EQ(std::string(connection_
                              ->query("SELECT count(*) FROM delivery WHERE changed_xid > "
                                      "'0' AND (id = 1 OR entry_key IS NOT NULL)")
                              .value(0, 0)),
              "2");
}

} // namespace
