#include "SessionKeyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Every message allowed, no service started on demand: the tests say
// which services run.
const char* const busConfiguration = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// QtKeychain picks its back end by the desktop these name (KWallet on
// KDE's): without them, the Secret Service on the session bus.
const char* const desktopVariables[] = {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                        "KDE_SESSION_VERSION", "KDE_FULL_SESSION"};

// The bus this process was pointed at first (libsecret stays on it).
QString& busOfThisProcess() {
    static QString address;
    return address;
}

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

} // namespace

SessionKeyring::SessionKeyring(Kind kind) {
    if (!busOfThisProcess().isEmpty()) {
        whyNot_ = QStringLiteral("this process already uses another test's keyring: run each "
                                 "keyring test in a process of its own (ctest does)");
        return;
    }
    if (!folder_.isValid()) {
        whyNot_ = QStringLiteral("no temporary folder for the keyring");
        return;
    }
    for (const char* name : {"home", "home/data", "home/config", "home/cache", "run"})
        QDir(folder_.path()).mkpath(QString::fromLatin1(name));
    QFile::setPermissions(path(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!startBus() || (kind == WithSecretService && !startSecretService()))
        return;
    busOfThisProcess() = address_;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    for (const char* name : desktopVariables)
        qunsetenv(name);
}

SessionKeyring::~SessionKeyring() {
    stop(secrets_);
    stop(bus_);
}

QProcessEnvironment SessionKeyring::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("home/cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
    for (const char* name : desktopVariables)
        env.remove(QString::fromLatin1(name));
    return env;
}

bool SessionKeyring::startBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        whyNot_ = QStringLiteral("dbus-daemon is not installed (Debian's package dbus-daemon)");
        return false;
    }
    QFile configuration(path(QStringLiteral("bus.conf")));
    if (!configuration.open(QIODevice::WriteOnly) ||
        configuration.write(
            QString::fromLatin1(busConfiguration).arg(path(QStringLiteral("run"))).toUtf8()) < 0) {
        whyNot_ = QStringLiteral("the bus's configuration could not be written");
        return false;
    }
    configuration.close();
    bus_.setProcessEnvironment(environment());
    bus_.start(daemon, {QStringLiteral("--config-file=") + configuration.fileName(),
                        QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    while (!address_.contains(u'\n') && bus_.waitForReadyRead(30000))
        address_ += QString::fromUtf8(bus_.readAllStandardOutput());
    address_ = address_.trimmed();
    if (address_.isEmpty()) {
        whyNot_ = QStringLiteral("dbus-daemon did not start: %1")
                      .arg(QString::fromLocal8Bit(bus_.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

bool SessionKeyring::startSecretService() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemon.isEmpty()) {
        whyNot_ = QStringLiteral("gnome-keyring-daemon is not installed (Debian's package "
                                 "gnome-keyring)");
        return false;
    }
    secrets_.setProcessEnvironment(environment());
    secrets_.start(daemon, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                            QStringLiteral("--components=secrets")});
    if (!secrets_.waitForStarted(30000)) {
        whyNot_ = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // The login keyring's password, made and unlocked with it.
    secrets_.write("keyring-test-login");
    secrets_.closeWriteChannel();
    // Ready once it holds the Secret Service's name on the bus.
    QDBusConnection probe =
        QDBusConnection::connectToBus(address_, QStringLiteral("session-keyring-probe"));
    const bool ready = probe.isConnected() &&
                       QTest::qWaitFor(
                           [&] {
                               return probe.interface()->isServiceRegistered(
                                          QStringLiteral("org.freedesktop.secrets")) ||
                                      secrets_.state() == QProcess::NotRunning;
                           },
                           30000) &&
                       secrets_.state() != QProcess::NotRunning;
    QDBusConnection::disconnectFromBus(QStringLiteral("session-keyring-probe"));
    if (!ready) {
        whyNot_ = QStringLiteral("gnome-keyring-daemon gave no Secret Service on the bus: %1")
                      .arg(QString::fromLocal8Bit(secrets_.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}
