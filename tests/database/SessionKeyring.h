#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A desktop session's keyring of the test's own: a session bus (dbus-daemon
// with a configuration that starts no service by itself) in a temporary
// folder, and on it, unless asked for a bus alone, GNOME Keyring's Secret
// Service (gnome-keyring-daemon --unlock --components=secrets, its login
// keyring made and unlocked with a password piped in), with its HOME and
// XDG folders in that temporary folder too. This process is pointed at the
// bus (DBUS_SESSION_BUS_ADDRESS) before the first keyring job, since
// libsecret keeps the first bus it reaches for the rest of the process:
// one such keyring per process (ctest runs each test in a process of its
// own). Both are stopped when it goes.
class SessionKeyring {
public:
    enum Kind { WithSecretService, BusAlone };
    explicit SessionKeyring(Kind kind);
    ~SessionKeyring();
    SessionKeyring(const SessionKeyring&) = delete;
    SessionKeyring& operator=(const SessionKeyring&) = delete;

    // Empty once it runs; otherwise why not, for the test's skip.
    const QString& whyNot() const { return whyNot_; }
    const QString& busAddress() const { return address_; }
    // A file of the session's folder (a settings folder, a .pgpass).
    QString path(const QString& name) const { return folder_.filePath(name); }
    // The environment a program of this session starts with.
    QProcessEnvironment environment() const;

private:
    bool startBus();
    bool startSecretService();

    QTemporaryDir folder_;
    QProcess bus_, secrets_;
    QString address_, whyNot_;
};

// Skips the test, saying why, unless `keyring` runs.
#define REQUIRE_KEYRING(keyring)                                                                   \
    do {                                                                                           \
        if (!(keyring).whyNot().isEmpty())                                                         \
            GTEST_SKIP() << (keyring).whyNot().toStdString();                                      \
    } while (false)
