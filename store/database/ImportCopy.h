#pragma once

#include "CategoryLoad.h"

#include <cstddef>

class PgConnection;

enum class ImportWay {
    plain,          // the rows alone, into the table as it is
    bulk,           // the table locked, ids reserved, one notification by hand
    bulkNewIndexes, // and its indexes made again after the COPY
};

// Adds one category's records to its table by COPY in the binary format, as
// a part of the import's transaction, which the caller has begun and ends.
//
// A large import into a table that this role owns goes the bulk way: the
// table is locked against every other session until the transaction ends
// (ACCESS EXCLUSIVE, waited for at most a few seconds, else the plain way),
// its ids are reserved from its sequence and sent with the rows, every row
// carries the same one change number (the import commits whole or not at
// all, so that reading the changes after a number never sees a part), its
// insert trigger is dropped for the COPY and made again after it, its one
// notification sent by hand: the server gathers every row of a statement
// for a trigger with a transition table, even one turned off. When the
// table holds fewer rows than the import brings, its indexes are dropped
// and made again after the COPY, which costs the server less than half of
// keeping them up row by row. The CHECKs on every text stay as they are,
// checked row by row (checking them after the COPY costs more). The other
// columns keep their defaults: the server computes `now()`, `current_user`
// and the constants for less than it takes to receive them with each row.
//
// Anything else (a small import, a role that does not own the table, a
// table some session holds) goes the plain way: the rows alone, the
// table's defaults and triggers doing the rest.
//
// Either way the rows are made on a thread of their own, a mebibyte at a
// time, while the connection sends those made before. Throws DatabaseError.
template <class Leaf>
ImportWay copyImportedRecords(PgConnection& connection, const LoadedRecords& records);

// From this many records on, an import goes the bulk way where it can.
inline constexpr std::size_t bulkImportRecords = 10000;
