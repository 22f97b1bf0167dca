#pragma once

#include "DatabaseFailure.h"

#include <QString>

// The catalogue's wording of the database's failures (DatabaseFailure), as
// FailureMessages words the files': each says what went wrong and what to
// do, then the server's own words where it gave any, so that a support
// person can still look them up.
namespace messages {

QString databaseFailureText(const DatabaseFailure& failure);

// What another workstation did to a record changed here: «Запись изменена
// на другом рабочем месте (kassa2, 12:03)».
QString serverChangeText(const RecordConflictNote& conflict);

// A file imported before (DatabaseFailure::Kind::ImportedBefore), without
// what to do about it: «Файл «…» уже импортирован в базу (…, пользователь …):
// ничего не импортировано.» The command line adds its option for importing
// again; the window asks instead.
QString importedBeforeText(const DatabaseFailure& failure);

} // namespace messages
