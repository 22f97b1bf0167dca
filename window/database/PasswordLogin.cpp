/*
 * Makes one trial connection through libpq's non-blocking interface and sorts its end into three
 * outcomes. The connection is started first, so that its timeout can be read from the options in
 * effect; then poll and PQconnectPoll take turns until libpq finishes or the deadline passes.
 * Every return closes the connection, an accepted one too.
 */
#include "PasswordLogin.h"

#include "ConnectionString.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <memory>
#include <poll.h>
#include <vector>

namespace {

// libpq's connect_timeout in effect for `conn`, in seconds (at least 2, as
// libpq itself takes it).
int connectTimeout(PGconn* conn) {
    int seconds = 10;
    if (PQconninfoOption* options = PQconninfo(conn)) {
        for (const PQconninfoOption* option = options; option->keyword; ++option)
            if (std::strcmp(option->keyword, "connect_timeout") == 0 && option->val && *option->val)
                seconds = std::atoi(option->val);
        PQconninfoFree(options);
    }
    // Zero, a negative value and text that atoi reads as 0 give 10 seconds, so the wait stays
    // bounded; 1 becomes 2 and 30 stays 30.
    return seconds <= 0 ? 10 : std::max(seconds, 2);
}

} // namespace

LoginOutcome tryLogin(const std::string& conninfo, const std::string& password) {
    // The options every connection of the program carries, then the string,
    // then the password, as PgConnection connects.
    std::vector<const char*> keywords, values;
    for (const auto& [keyword, value] : connectionDefaults()) {
        keywords.push_back(keyword);
        values.push_back(value);
    }
    // The order matters: libpq keeps the last value of a repeated keyword, so `password` overrides
    // one inside the string.
    keywords.insert(keywords.end(), {"dbname", "password", nullptr});
    values.insert(values.end(), {conninfo.c_str(), password.c_str(), nullptr});
    const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
        PQconnectStartParams(keywords.data(), values.data(), 1), PQfinish);
    if (!conn || PQstatus(conn.get()) == CONNECTION_BAD)
        return LoginOutcome::Failed;
    // Set before the first poll, because libpq puts the SQLSTATE into a message as it builds it.
    PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
    // PQconnectPoll keeps no time of its own.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(connectTimeout(conn.get()));
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return LoginOutcome::Failed;
        // Asked anew each round, since libpq may open another socket for the next address.
        pollfd socket{PQsocket(conn.get()),
                      short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        // A timeout or a signal only leads to another round, with the time left worked out again.
        const int ready = poll(&socket, 1, int(left.count()));
        if (ready < 0 && errno != EINTR)
            return LoginOutcome::Failed;
        if (ready > 0)
            state = PQconnectPoll(conn.get());
    }
    if (state == PGRES_POLLING_OK)
        return LoginOutcome::Accepted;
    // «FATAL:  28P01: …» however the server words it.
    return std::strstr(PQerrorMessage(conn.get()), "28P01") ? LoginOutcome::PasswordRefused
                                                            : LoginOutcome::Failed;
}
