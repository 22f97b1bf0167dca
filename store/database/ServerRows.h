#pragma once

#include "CopyText.h"
#include "DatabaseStore.h"
#include "PgConnection.h"
#include "SchemaSql.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The rows of a category's table as the store and the change listener read
// them back: one statement and one reading of its result for both.

template <class Leaf> using ServerRows = std::vector<ServerRow<Leaf>>;

// The statement that reads the category's rows matching `condition` (with
// one parameter, $1) as the server holds them now, in id order.
template <class Leaf> std::string serverRowsSql(const std::string& condition) {
    return "SELECT id, version, deleted, changed_by, to_char(changed_at, 'HH24:MI'), change, " +
           schema::fieldColumns<Leaf>() + " FROM " + schema::tableName<Leaf>() + " WHERE " +
           condition + " ORDER BY id";
}

// The rows of a statement made by serverRowsSql.
template <class Leaf>
ServerRows<Leaf> serverRowsOf(const PgResult& result, long long* lastChange = nullptr);

template <class Leaf>
ServerRows<Leaf> serverRowsWhere(PgConnection& db, const std::string& condition,
                                 const std::string& value, long long* lastChange = nullptr) {
    return serverRowsOf<Leaf>(db.query(serverRowsSql<Leaf>(condition), {value}), lastChange);
}

template <class Leaf> ServerRows<Leaf> serverRowsOf(const PgResult& result, long long* lastChange) {
    ServerRows<Leaf> rows(static_cast<std::size_t>(result.rows()));
    const auto text = [&](int r, int c) {
        const std::string_view v = result.value(r, c);
        return QString::fromUtf8(v.data(), qsizetype(v.size()));
    };
    for (int r = 0; r < result.rows(); ++r) {
        ServerRow<Leaf>& row = rows[std::size_t(r)];
        row.id = result.integer(r, 0);
        row.version = std::int32_t(result.integer(r, 1));
        row.deleted = result.value(r, 2) == "t";
        row.changedBy = text(r, 3);
        row.changedAt = text(r, 4);
        if (lastChange)
            *lastChange = std::max(*lastChange, result.integer(r, 5));
        int column = 6;
        for (const auto& field : CategoryTraits<Leaf>::fields) {
            const std::string_view v = result.value(r, column++);
            if (field.kind() == FieldKind::Integer)
                row.record.*field.integer = std::int32_t(copytext::integerOf(v));
            else
                row.record.*field.text = copytext::narrowFromUtf8(v);
        }
    }
    return rows;
}

// `ids` as the text of a PostgreSQL bigint array, for one bound parameter.
inline std::string idArray(const std::vector<std::int64_t>& ids) {
    std::string array = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            array += ',';
        copytext::appendInteger(array, ids[i]);
    }
    return array + '}';
}
