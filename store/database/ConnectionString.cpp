/*
 * Takes a libpq connection string apart and supplies the options a connection gets by default. The
 * parsing is left to libpq, and the remaining options are written back as quoted pairs that libpq
 * can read again.
 */
#include "ConnectionString.h"

#include "PgConnection.h"

#include <libpq-fe.h>

namespace {

// A value as libpq's key=value syntax wants it: quoted, with ' and \ escaped.
std::string quotedValue(const char* value) {
    // Quotes are put around every value, so that blanks and empty values survive: a'b becomes
    // 'a\'b', and an empty value ''.
    std::string out = "'";
    for (const char* c = value; *c; ++c) {
        if (*c == '\'' || *c == '\\')
            out += '\\';
        out += *c;
    }
    out += '\'';
    return out;
}

} // namespace

ConnectionString splitConnectionString(const std::string& given) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(given.c_str(), &error);
    if (!options) {
        // The message is copied before PQfreemem releases it.
        const QString reason = error ? QString::fromUtf8(error).trimmed() : QString();
        PQfreemem(error);
        DatabaseFailure failure;
        failure.kind = DatabaseFailure::Kind::ConnectionStringUnreadable;
        failure.reason = reason;
        throw DatabaseError(std::move(failure));
    }
    ConnectionString split;
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        // libpq lists every option it knows; those the string did not set have a null value.
        if (!option->val)
            continue;
        const std::string keyword = option->keyword;
        if (keyword == "password") {
            split.password = option->val;
            continue;
        }
        if (!split.shown.empty())
            split.shown += ' ';
        split.shown += keyword + '=' + quotedValue(option->val);
    }
    PQconninfoFree(options);
    return split;
}

std::vector<std::pair<const char*, const char*>> connectionDefaults() {
    // A silent peer is given up after 10 + 3 * 5 = 25 seconds; tcp_user_timeout counts in
    // milliseconds, so unacknowledged data waits 30 seconds.
    return {
        {"connect_timeout", "10"},
        {"keepalives", "1"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "30000"},
        {"application_name", "appliance-records"},
    };
}
