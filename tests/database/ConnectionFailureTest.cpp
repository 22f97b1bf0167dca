// Why a connection was not made, as the kind of its failure: a server that
// does not answer, a database it does not have, a role or password it
// refuses, and the three ways a password file fails to give the password.
// The catalogue's table (tests/messages) checks how each reads.

#include "DatabaseFixture.h"
#include "TemporaryFolder.h"

#include <QFile>
#include <functional>

namespace {

using Kind = DatabaseFailure::Kind;

// The failure of a connection made with `conninfo`, or a failed test.
DatabaseFailure failureOf(const std::string& conninfo, const std::string& password = {}) {
    try {
        PgConnection connection(conninfo, password);
    } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).find("password="), std::string::npos) << e.what();
        return e.failure();
    }
    ADD_FAILURE() << "connected with " << conninfo;
    return {};
}

class ConnectionFailureTest : public DatabaseTest {
protected:
    // A role that logs in with a password only, its name this test's own.
    std::string passwordRole() {
        std::string role = "kassa_pw_" + database_;
        PostgresCluster::instance().requirePassword(role, "s3cr3t");
        return role;
    }
    // The role's string, reading its password from `file`.
    std::string withPasswordFile(const std::string& role, const QString& file) {
        return PostgresCluster::instance().conninfo(database_, role) +
               " passfile=" + file.toStdString();
    }
};

TEST_F(ConnectionFailureTest, AServerThatDoesNotAnswerIsDown) {
    const DatabaseFailure failure = failureOf(conninfo_ + " port=1");
    EXPECT_EQ(failure.kind, Kind::ServerDown) << technicalText(failure).toStdString();
    EXPECT_TRUE(failure.place.contains(QStringLiteral("port=1"))) << failure.place.toStdString();
    EXPECT_FALSE(failure.serverWords.isEmpty());
}

TEST_F(ConnectionFailureTest, ADatabaseTheServerDoesNotHaveIsNamed) {
    const DatabaseFailure failure = failureOf(conninfo_ + " dbname=no_such_shop");
    EXPECT_EQ(failure.kind, Kind::WrongDatabase) << technicalText(failure).toStdString();
    EXPECT_EQ(failure.database, QStringLiteral("no_such_shop"));
}

// A role the server does not know, or whose password is wrong, is a login
// refused, not a database missing, even where the role's name is in the
// server's words.
TEST_F(ConnectionFailureTest, ARoleOrPasswordRefusedIsALoginRefused) {
    const DatabaseFailure unknown =
        failureOf(PostgresCluster::instance().conninfo(database_, "no_such_role"));
    EXPECT_EQ(unknown.kind, Kind::LoginRefused) << technicalText(unknown).toStdString();
    const std::string role = passwordRole();
    const DatabaseFailure wrong =
        failureOf(PostgresCluster::instance().conninfo(database_, role), "wrong");
    EXPECT_EQ(wrong.kind, Kind::LoginRefused) << technicalText(wrong).toStdString();
    EXPECT_EQ(technicalText(wrong).toStdString().find("wrong"), std::string::npos)
        << "the password given is never in the failure";
}

// What a password file gave libpq: none, one it would not read, one without
// the line the server's role needs. Each names the file.
struct PasswordFileCase {
    const char* name;
    const char* contents; // null: no file
    QFile::Permissions permissions;
    Kind kind;
    friend void PrintTo(const PasswordFileCase& c, std::ostream* out) { *out << c.name; }
};

class PasswordFile : public ConnectionFailureTest,
                     public ::testing::WithParamInterface<PasswordFileCase> {};

TEST_P(PasswordFile, SaysWhyItGaveNoPassword) {
    const PasswordFileCase& c = GetParam();
    const std::string role = passwordRole();
    const TemporaryFolder home;
    const QString file = home.filePath(QStringLiteral("pgpass"));
    if (c.contents) {
        TemporaryFolder::writeFile(file, c.contents);
        ASSERT_TRUE(QFile::setPermissions(file, c.permissions));
    }
    const DatabaseFailure failure = failureOf(withPasswordFile(role, file));
    EXPECT_EQ(failure.kind, c.kind) << technicalText(failure).toStdString();
    EXPECT_EQ(failure.path, file);
}

constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

INSTANTIATE_TEST_SUITE_P(
    Files, PasswordFile,
    ::testing::Values(PasswordFileCase{"missing", nullptr, ownerOnly, Kind::PasswordNeeded},
                      PasswordFileCase{"readable_by_others", "*:*:*:*:s3cr3t\n",
                                       ownerOnly | QFile::ReadGroup | QFile::ReadOther,
                                       Kind::PasswordFileOpenToOthers},
                      PasswordFileCase{"without_the_line", "*:*:*:someone_else:s3cr3t\n", ownerOnly,
                                       Kind::PasswordNotInFile}),
    [](const auto& info) { return std::string(info.param.name); });

// A statement's failures: the server's code decides the kind, and the
// connection's end decides a connection lost.
TEST_F(ConnectionFailureTest, AStatementsFailureKeepsTheServersCodeAndWords) {
    try {
        connection().query("SELECT * FROM no_such_table");
        FAIL() << "a missing table was read";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), Kind::TablesMissing) << e.what();
        EXPECT_EQ(e.sqlState(), "42P01");
        EXPECT_EQ(e.failure().operation, DatabaseFailure::Operation::Query);
        EXPECT_TRUE(e.failure().serverWords.contains(QStringLiteral("no_such_table")));
    }
    try {
        connection().run("SET statement_timeout = '1ms'; SELECT pg_sleep(5)");
        FAIL() << "the statement outlived its timeout";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), Kind::TimedOut) << e.what();
    }
    connection().run("SET statement_timeout TO DEFAULT");
    PgConnection killer(conninfo_);
    killer.query("SELECT pg_terminate_backend($1)", {std::to_string(connection().backendPid())});
    try {
        connection().run("SELECT 1");
        FAIL() << "a connection whose server end was ended still ran a statement";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), Kind::ConnectionLost) << e.what();
    }
}

} // namespace
