#pragma once

#include "Categories.h"
#include "ImportCopy.h"

#include <QString>
#include <array>
#include <cstddef>

class PgConnection;

// The six category files into the database and back, for an administrator
// who seeds a database from a shop's folder or backs one up. What was moved
// is counted here and worded by the window's catalogue
// (messages::transferSummaryText).

struct TransferSummary {
    std::array<std::size_t, CategoryCount> records{}; // by category
    std::array<bool, CategoryCount> fileMissing{};    // import: the folder had no such file
    std::array<ImportWay, CategoryCount> ways{};      // import: how each table took its rows
};

// Reads the six category files of `folder` in every encoding the load reads
// (a missing one counts as empty), and adds their records to the
// database's tables in one transaction, by COPY; then the records are in
// the database or, after any failure, none of them. A file whose bytes
// were imported before (its SHA-256 is in the imports table) is refused
// unless `again` (a DatabaseError of kind ImportedBefore, so that the
// window can offer to import again). Throws DatabaseError, or FileError for
// a file that cannot be read.
TransferSummary importCategoryFiles(PgConnection& connection, const QString& folder, bool again);

// Writes the database's records, those not removed, in the order they were
// added, as the six category files of `folder` (UTF-8, CR LF, the file
// line of each category), from one snapshot of the database. Each file is
// written beside its place and renamed over the old one only when all six
// are whole, so that a failure leaves the old files as they were.
TransferSummary exportCategoryFiles(PgConnection& connection, const QString& folder);
