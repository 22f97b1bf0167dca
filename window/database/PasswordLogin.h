#pragma once

#include <string>

// Whether the server takes a password: a connection made once for that,
// with libpq's verbose errors, which carry the server's SQLSTATE, so that a
// password refused (28P01) is told from every other failure (a server that
// is down, a database that is not there) in whatever language the server
// speaks. Blocks up to the connection's timeout: call it off the window's
// thread.
enum class LoginOutcome { Accepted, PasswordRefused, Failed };

LoginOutcome tryLogin(const std::string& conninfo, const std::string& password);
