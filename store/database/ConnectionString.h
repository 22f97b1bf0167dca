#pragma once

#include <string>
#include <utility>
#include <vector>

// A libpq connection string as the operator or the administrator gives it
// ("service=shop", "host=server1 dbname=shop user=kassa2", or a
// postgresql:// address), split into what may be remembered and shown and
// the password, which may not.
struct ConnectionString {
    // The connection string without its password, as libpq's key=value
    // pairs: what the settings, a log or the window's title may hold.
    std::string shown;
    // The password the string carried, to be used once and then dropped.
    std::string password;
    bool hadPassword() const { return !password.empty(); }
};

// Splits `given`; a string libpq cannot read throws DatabaseError with its
// reason, without repeating the string (it may hold the password).
ConnectionString splitConnectionString(const std::string& given);

// The options every connection of the program carries unless the
// connection string sets them: how long to wait for the server, and TCP
// keepalives and a user timeout, so that a connection whose network went
// away fails within about half a minute instead of hanging a save.
std::vector<std::pair<const char*, const char*>> connectionDefaults();
