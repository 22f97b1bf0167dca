#pragma once

#include "Categories.h"

#include <string>
#include <string_view>

class PgConnection;

// The database's tables, made from the field table of Categories.h so that
// a table cannot drift from its category's file line: one table per
// category, named after its file ("Delivery.txt": delivery), with one
// column per field by the field's column name, and the columns of the
// record's life beside them (RecordColumns). Every name in a statement of
// the program comes from here, never from input.

namespace schema {

// The schema this program makes and reads; a database of a later one is
// refused rather than misread, one of an earlier one upgraded by
// createSchema. Version 2 added each row's changing transaction
// (changed_xid) and the key of a record a window saved (entry_key).
inline constexpr int version = 2;

// The channel the tables' triggers notify on (ChangeListener.h).
inline constexpr const char* channel = "appliance_records";

// The category's table name: its file name without ".txt", in lower case.
std::string tableName(int category);
template <class Leaf> std::string tableName() { return tableName(categoryIndex<Leaf>); }
// The category whose table is `name`, or -1.
int categoryOfTable(std::string_view name);

// The category's field columns in field order, joined by ", ".
template <class Leaf> std::string fieldColumns() {
    std::string list;
    for (const auto& field : CategoryTraits<Leaf>::fields) {
        if (!list.empty())
            list += ", ";
        list += field.column;
    }
    return list;
}

// Whether every column name of the field table is a plain lower-case SQL
// name, different from the others of its category and from the record's
// life columns: checked at compile time below, since statements are built
// from these names.
constexpr bool plainName(const char* name) {
    if (!name || !*name)
        return false;
    for (const char* c = name; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9' && c != name) || *c == '_'))
            return false;
    return true;
}
constexpr bool sameName(const char* a, const char* b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}
inline constexpr const char* lifeColumns[] = {
    "id",         "version",    "deleted", "created_by",  "created_at",
    "changed_by", "changed_at", "change",  "changed_xid", "entry_key"};
template <class Leaf> constexpr bool columnsArePlain() {
    const auto& fields = CategoryTraits<Leaf>::fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!plainName(fields[i].column))
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (sameName(fields[i].column, fields[j].column))
                return false;
        for (const char* life : lifeColumns)
            if (sameName(fields[i].column, life))
                return false;
    }
    return true;
}
static_assert(columnsArePlain<Delivery>() && columnsArePlain<NotDelivery>() &&
                  columnsArePlain<Discount>() && columnsArePlain<Gift>() &&
                  columnsArePlain<Util>() && columnsArePlain<Repair>(),
              "every column of the field table must be a plain, distinct lower-case name");

// The whole schema as SQL statements, for psql -f or createSchema.
std::string creationSql();

// The statements that bring a schema of version `from` to the next, inside
// a transaction; empty for a version that has none.
std::string upgradeSql(int from);

// Makes the schema in one transaction, or brings one of an earlier version
// to this one, keeping its rows. A database that has it already at this
// version is left as it is (returns false); one of a later version throws
// DatabaseError. `found`, when given, gets the version found (0: none).
bool createSchema(PgConnection& connection, int* found = nullptr);

// Throws DatabaseError, saying what to do, unless the database has this
// program's schema.
void requireSchema(PgConnection& connection);

} // namespace schema
