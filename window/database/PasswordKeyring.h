#pragma once

#include <QString>
#include <functional>
#include <string>

class QObject;

// The passwords of database connections in the desktop's keyring (the
// Secret Service: GNOME Keyring, KeePassXC, KWallet), through QtKeychain's
// asynchronous jobs, so that the window never waits on the keyring. Each
// password is kept under its place (`keyringPlace`), never in the settings
// or the log. A keyring that is missing or locked is no failure: the answer
// says so, the connection goes on with ~/.pgpass or the dialog's field,
// and the log says it once a run.
namespace keyring {

// The place a password belongs to: the user, host, port and database that
// libpq connects to for `conninfo`, with libpq's defaults (its environment
// variables and built-in values) for what the string leaves out, and the
// service's name for a «service=…» string. Never the password. Empty for a
// string libpq cannot read.
QString keyringPlace(const std::string& conninfo);

struct Answer {
    enum Kind { Found, Missing, Unavailable };
    Kind kind = Missing;
    std::string password; // when Found
};

// Reads the password kept for the place of `conninfo`; `done` runs later
// from this thread's event loop, unless `context` has gone meanwhile.
void read(const std::string& conninfo, QObject* context, std::function<void(const Answer&)> done);
// Keeps `password` for the place of `conninfo`, in place of an earlier one;
// `done` (when given) is told whether the keyring took it.
void write(const std::string& conninfo, const std::string& password, QObject* context,
           std::function<void(bool)> done = {});
// Drops the password kept for the place of `conninfo`, if any; `done` (when
// given) is told whether none is kept now.
void forget(const std::string& conninfo, QObject* context, std::function<void(bool)> done = {});

// Whether the last answer of the keyring in this run was that it is missing
// or locked.
bool unavailable();
// What the connection dialog says then.
QString unavailableNote();

} // namespace keyring
