#include "SchemaSql.h"

#include "PgConnection.h"

#include <QString>
#include <cctype>

namespace schema {

std::string tableName(int category) {
    return visitCategory(category, []<class Leaf>(std::type_identity<Leaf>) {
        std::string name = CategoryTraits<Leaf>::fileName;
        name.resize(name.size() - std::string_view(".txt").size());
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return name;
    });
}

int categoryOfTable(std::string_view name) {
    for (int k = 0; k < CategoryCount; ++k)
        if (tableName(k) == name)
            return k;
    return -1;
}

namespace {

// A constant of the program as an SQL literal.
std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + '\'';
}

// What every table shares, kept by the server: the sequence of change
// numbers, the schema's version, the imports' hashes.
const char* const sharedSql = R"(CREATE SEQUENCE appliance_changes;

CREATE TABLE appliance_schema (version integer NOT NULL);

CREATE TABLE imports (
    hash text PRIMARY KEY,
    file text NOT NULL,
    records integer NOT NULL,
    imported_by text NOT NULL DEFAULT current_user,
    imported_at timestamptz NOT NULL DEFAULT now()
);
)";

// The row's life, kept by the triggers. The version is raised, the change
// numbered, the changer and the changing transaction named by a trigger, so
// that an edit made with psql counts as one too. The same text makes the
// functions and replaces those of an earlier schema.
const char* const functionsSql =
    R"(CREATE OR REPLACE FUNCTION appliance_record_changed() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    NEW.id := OLD.id;
    NEW.entry_key := OLD.entry_key;
    NEW.created_by := OLD.created_by;
    NEW.created_at := OLD.created_at;
    NEW.version := OLD.version + 1;
    NEW.changed_by := current_user;
    NEW.changed_at := now();
    NEW.change := nextval('appliance_changes');
    NEW.changed_xid := pg_current_xact_id();
    RETURN NEW;
END
$$;

-- One notification per statement: the table, the kind of change (insert,
-- update, remove for tombstones, delete for rows deleted outright), the
-- change number before the statement's first, the changed ids, and the
-- oldest transaction still running as the statement ran (every one before
-- it has ended, and its notification came first); the ids are left out
-- when they would not fit a notification, and the change number alone says
-- where to read from.
CREATE OR REPLACE FUNCTION appliance_records_notify() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
    ids text;
    rows bigint;
    first bigint;
    all_removed boolean;
    kind text := lower(TG_OP);
BEGIN
    SELECT count(*), min(change), bool_and(deleted) INTO rows, first, all_removed FROM changed;
    IF rows = 0 THEN
        RETURN NULL;
    END IF;
    IF kind = 'update' AND all_removed THEN
        kind := 'remove';
    END IF;
    -- 400 ids of up to 19 digits stay well inside a notification's 8000 bytes.
    ids := '';
    IF rows <= 400 THEN
        SELECT string_agg(id::text, ',' ORDER BY id) INTO ids FROM changed;
    END IF;
    PERFORM pg_notify('appliance_records',
                      TG_TABLE_NAME || ' ' || kind || ' ' || (first - 1)::text || ' ' || ids ||
                      ' ' || pg_snapshot_xmin(pg_current_snapshot())::text);
    RETURN NULL;
END
$$;
)";

// The indexes of the columns that version 2 added: the transaction that
// wrote each row last, which every read of changed rows goes by (a
// catch-up, and a notice's rows by change number among the transactions
// from its oldest running one on), so that the change number needs none;
// and the key of a record a window saved, which no two rows share, and
// which imported rows lack and cost nothing.
template <class Leaf> std::string addedIndexesSql() {
    const std::string table = tableName<Leaf>();
    std::string sql;
    for (const std::string_view piece :
         {std::string_view("CREATE INDEX "), std::string_view(table),
          std::string_view("_changed_xid ON "), std::string_view(table),
          std::string_view(" (changed_xid);\nCREATE UNIQUE INDEX "), std::string_view(table),
          std::string_view("_entry_key ON "), std::string_view(table),
          std::string_view(" (entry_key) WHERE entry_key IS NOT NULL;\n")})
        sql += piece;
    return sql;
}

template <class Leaf> std::string tableSql() {
    const std::string table = tableName<Leaf>();
    const Leaf defaults;
    std::string sql = "CREATE TABLE " + table + " (\n";
    sql += "    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,\n";
    for (const auto& field : CategoryTraits<Leaf>::fields) {
        const std::string column = field.column;
        if (field.kind() == FieldKind::Integer) {
            sql += "    " + column + " integer NOT NULL DEFAULT " +
                   std::to_string(defaults.*field.integer) + ",\n";
        } else {
            // A text that holds «;», CR or LF could not go back to its
            // category file as one line.
            sql += "    " + column + " text NOT NULL DEFAULT ";
            sql += literal(defaults.*field.text);
            sql += "\n        CONSTRAINT " + table;
            sql += '_' + column + "_one_line CHECK (";
            for (const char* character : {"';'", "chr(13)", "chr(10)"}) {
                sql += "strpos(" + column;
                sql += ", ";
                sql += character;
                sql += ") = 0";
                sql += std::string_view(character) == "chr(10)" ? "),\n" : " AND ";
            }
        }
    }
    sql += "    version integer NOT NULL DEFAULT 1,\n"
           "    deleted boolean NOT NULL DEFAULT false,\n"
           "    created_by text NOT NULL DEFAULT current_user,\n"
           "    created_at timestamptz NOT NULL DEFAULT now(),\n"
           "    changed_by text NOT NULL DEFAULT current_user,\n"
           "    changed_at timestamptz NOT NULL DEFAULT now(),\n"
           "    change bigint NOT NULL DEFAULT nextval('appliance_changes'),\n"
           "    changed_xid xid8 NOT NULL DEFAULT pg_current_xact_id(),\n"
           "    entry_key uuid\n);\n";
    sql += addedIndexesSql<Leaf>();
    sql += "CREATE TRIGGER " + table;
    sql += "_changed BEFORE UPDATE ON " + table;
    sql += " FOR EACH ROW EXECUTE FUNCTION appliance_record_changed();\n";
    const char* events[][2] = {{"INSERT", "NEW"}, {"UPDATE", "NEW"}, {"DELETE", "OLD"}};
    for (const auto& [event, rows] : events) {
        std::string name = event;
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        for (const std::string_view piece :
             {std::string_view("CREATE TRIGGER "), std::string_view(table),
              std::string_view("_notify_"), std::string_view(name), std::string_view(" AFTER "),
              std::string_view(event), std::string_view(" ON "), std::string_view(table),
              std::string_view(" REFERENCING "), std::string_view(rows),
              std::string_view(" TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION "
                               "appliance_records_notify();\n")})
            sql += piece;
    }
    return sql + '\n';
}

} // namespace

std::string creationSql() {
    std::string sql = "-- The appliance shop's records: one table per category.\n"
                      "-- Run in a UTF-8 database: psql -d shop -f appliance-records-schema.sql\n"
                      "BEGIN;\n\n";
    sql += sharedSql;
    sql += '\n';
    sql += functionsSql;
    sql += '\n';
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) { sql += tableSql<Leaf>(); });
    sql += "INSERT INTO appliance_schema (version) VALUES (" + std::to_string(version) + ");\n";
    return sql + "COMMIT;\n";
}

std::string upgradeSql(int from) {
    if (from != 1)
        return {};
    // Version 2: the changing transaction and the record's key. The rows
    // already there keep transaction 0, older than any a catch-up reads
    // from, and no key; neither column rewrites the table.
    std::string sql = functionsSql;
    sql += '\n';
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        const std::string table = tableName<Leaf>();
        sql += "ALTER TABLE " + table;
        sql += " ADD COLUMN changed_xid xid8 NOT NULL DEFAULT '0', ADD COLUMN entry_key uuid;\n";
        sql += "ALTER TABLE " + table;
        sql += " ALTER COLUMN changed_xid SET DEFAULT pg_current_xact_id();\n";
        sql += addedIndexesSql<Leaf>();
        sql += "DROP INDEX " + table + "_change;\n";
    });
    return sql + "UPDATE appliance_schema SET version = 2;\n";
}

namespace {

// The schema's version, or 0 where the database has none.
int installedVersion(PgConnection& connection) {
    const PgResult present = connection.query("SELECT to_regclass('appliance_schema') IS NOT NULL");
    if (present.value(0, 0) != "t")
        return 0;
    const PgResult row = connection.query("SELECT max(version) FROM appliance_schema");
    return row.rows() == 1 ? int(row.integer(0, 0)) : 0;
}

void requireUtf8(PgConnection& connection) {
    const PgResult encoding = connection.query("SELECT pg_encoding_to_char(encoding) FROM "
                                               "pg_database WHERE datname = current_database()");
    if (encoding.rows() != 1 || encoding.value(0, 0) != "UTF8")
        throw databaseError(DatabaseFailure::Kind::NotUtf8);
}

} // namespace

bool createSchema(PgConnection& connection, int* found) {
    requireUtf8(connection);
    const int installed = installedVersion(connection);
    if (found)
        *found = installed;
    if (installed == version)
        return false;
    if (installed == 0) {
        // The text holds its own BEGIN and COMMIT, for psql -f.
        connection.run(creationSql());
        return true;
    }
    if (installed > version)
        requireSchema(connection); // throws, saying which version it found
    // Step by step from the version found; a second upgrade at the same
    // time waits for the first and then finds nothing left to do.
    PgTransaction upgrade(connection);
    connection.run("LOCK TABLE appliance_schema IN ACCESS EXCLUSIVE MODE");
    for (int from = installedVersion(connection); from < version; ++from)
        connection.run(upgradeSql(from));
    upgrade.commit();
    return true;
}

void requireSchema(PgConnection& connection) {
    const int installed = installedVersion(connection);
    if (installed == version)
        return;
    if (installed == 0)
        throw databaseError(DatabaseFailure::Kind::SchemaMissing);
    DatabaseFailure failure;
    failure.kind = installed < version ? DatabaseFailure::Kind::SchemaOlder
                                       : DatabaseFailure::Kind::SchemaNewer;
    failure.installed = installed;
    failure.known = version;
    throw DatabaseError(std::move(failure));
}

} // namespace schema
