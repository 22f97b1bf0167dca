#pragma once

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// A throwaway PostgreSQL 15 cluster of the test executable's own: made with
// Debian's initdb in a temporary folder, listening on no TCP address, only
// on a Unix socket in that folder, started before the first test and
// stopped after the last. Run as root, the server runs as an unprivileged
// user that the fixture makes (or finds from an earlier run), since
// PostgreSQL refuses to run as root. Where the server's programs are
// missing, or the user cannot be made, every database test is skipped with
// the reason.
class PostgresCluster : public ::testing::Environment {
public:
    static PostgresCluster& instance();

    void SetUp() override;
    void TearDown() override;

    bool running() const { return running_; }
    const QString& whyNot() const { return whyNot_; }

    // The folder of the server's socket, for a connection string's host.
    std::string socketFolder() const { return socket_.toStdString(); }
    // A connection string to `database` as `user` (the cluster's superuser
    // "postgres" by default).
    std::string conninfo(const std::string& database, const std::string& user = "postgres") const;
    // Runs SQL as the superuser in `database`, failing the test on an error.
    void superuserSql(const std::string& database, const std::string& sql) const;
    // Makes `role` log in with `password` over the socket (SCRAM), where
    // every other role is trusted; returns once the server asks it.
    void requirePassword(const std::string& role, const std::string& password);
    // A new, empty UTF-8 database of its own name.
    std::string newDatabase();

private:
    // Runs a server program, as the server's user when run as root; false,
    // with whyNot_ set, when it fails.
    bool runServerProgram(const QString& program, const QStringList& arguments);
    bool makeServerUser();

    std::unique_ptr<QTemporaryDir> folder_;
    QString socket_, data_, serverUser_;
    bool running_ = false;
    QString whyNot_;
    int databases_ = 0;
};

// Skips the test, saying why, unless the cluster runs.
#define REQUIRE_POSTGRES()                                                                         \
    do {                                                                                           \
        if (!PostgresCluster::instance().running())                                                \
            GTEST_SKIP() << PostgresCluster::instance().whyNot().toStdString();                    \
    } while (false)
