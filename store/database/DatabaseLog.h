#pragma once

#include <QLoggingCategory>

// The database's log: loads, saves and their failures, naming the server by
// its connection string without the password (ConnectionString.h).
// Warnings are on; the rest with QT_LOGGING_RULES=records.*.info=true.
Q_DECLARE_LOGGING_CATEGORY(databaseLog)

#include <QString>
#include <string>

// How the log names a server: the connection string without its password,
// whatever the caller passed.
QString loggedServer(const std::string& conninfo);
