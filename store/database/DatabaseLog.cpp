#include "DatabaseLog.h"

Q_LOGGING_CATEGORY(databaseLog, "records.database", QtWarningMsg)

#include "ConnectionString.h"

#include <exception>

QString loggedServer(const std::string& conninfo) {
    try {
        return QString::fromStdString(splitConnectionString(conninfo).shown);
    } catch (const std::exception&) {
        // Unreadable: nothing of it can be shown without the risk of a password.
        return QStringLiteral("(a connection string libpq cannot read)");
    }
}
