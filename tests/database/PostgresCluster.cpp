/*
 * Runs a private PostgreSQL server for the length of a test run. GoogleTest calls SetUp before the
 * first test, which checks for the server's programs, settles which user runs them, makes the
 * folder, and then runs initdb and pg_ctl in that order. A step that fails leaves its reason in
 * whyNot_ and running_ false, which is what REQUIRE_POSTGRES looks at to skip a test. While the
 * server runs, newDatabase and requirePassword do their work through superuserSql, which opens a
 * connection for each call. TearDown stops the server before its folder is deleted.
 */
#include "PostgresCluster.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString serverPrograms = QStringLiteral("/usr/lib/postgresql/15/bin");
// The unprivileged user the server runs as when the tests run as root;
// named for these tests alone.
const char* const serverUserName = "apr-dbtest";

// Registered before main, so that gtest_main's run sets the cluster up once.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(&PostgresCluster::instance());

// Quotes a value for a libpq connection string, where a backslash escapes a quote or another
// backslash: a'b becomes 'a\'b'. Spaces then stay part of the value, and an empty one is still
// written as a pair of quotes.
std::string quoted(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '\'';
}

} // namespace

// The object is made on the first call, which the registration above makes before main; later
// calls get the same one.
PostgresCluster& PostgresCluster::instance() {
    // Owned by GoogleTest once registered, which deletes it at exit.
    static auto* cluster = new PostgresCluster;
    return *cluster;
}

// Without root there is nothing to make, and serverUser_ stays empty. That emptiness is what SetUp
// and runServerProgram go by later.
bool PostgresCluster::makeServerUser() {
    if (geteuid() != 0)
        return true;
    serverUser_ = QString::fromUtf8(serverUserName);
    // Up to 20 attempts, with 50 ms between them. Whether the user exists decides, not useradd's
    // exit code, so a user made by another process counts as success.
    for (int attempt = 0; attempt < 20 && !getpwnam(serverUserName); ++attempt) {
        // Another test executable may be making the same user right now:
        // useradd then fails on the lock of /etc/passwd, and we look again.
        QProcess useradd;
        useradd.start(QStringLiteral("useradd"),
                      {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                       QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                       serverUser_});
        useradd.waitForFinished(30000);
        if (!getpwnam(serverUserName))
            QThread::msleep(50);
    }
    if (!getpwnam(serverUserName)) {
        whyNot_ = QStringLiteral("the unprivileged user %1 for the PostgreSQL server could not "
                                 "be made (useradd)")
                      .arg(serverUser_);
        return false;
    }
    return true;
}

// Error output is merged with the normal output, so that whyNot_ can quote what the program said,
// as in "initdb failed: ...".
bool PostgresCluster::runServerProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString path = serverPrograms + u'/' + program;
    // The "--" ends runuser's own options, so that those of the server's program, such as -D, are
    // passed on to it.
    if (serverUser_.isEmpty())
        process.start(path, arguments);
    else
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), serverUser_, QStringLiteral("--"), path} +
                          arguments);
    // A program that cannot start, takes over 60 seconds, crashes or returns a code other than 0
    // counts as failed.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        whyNot_ = QStringLiteral("%1 failed: %2")
                      .arg(program, QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

void PostgresCluster::SetUp() {
    // Checked before anything is made, so a machine without the server is left as it was.
    if (!QFileInfo(serverPrograms + QStringLiteral("/initdb")).isExecutable() ||
        !QFileInfo(serverPrograms + QStringLiteral("/pg_ctl")).isExecutable()) {
        whyNot_ = QStringLiteral("PostgreSQL 15's server programs are not installed (%1/initdb "
                                 "and pg_ctl; Debian's package postgresql-15)")
                      .arg(serverPrograms);
        return;
    }
    if (!makeServerUser())
        return;
    folder_ =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/appliance-pg-XXXXXX"));
    if (!folder_->isValid()) {
        whyNot_ = QStringLiteral("no temporary folder for the cluster");
        return;
    }
    data_ = folder_->filePath(QStringLiteral("data"));
    // The socket lies in the folder itself and the data one level below, in a directory that
    // initdb makes.
    socket_ = folder_->path();
    // QTemporaryDir makes the folder for its owner alone. Unless it is handed over, the server's
    // user could create neither the data nor the socket in it.
    if (!serverUser_.isEmpty()) {
        const passwd* user = getpwnam(serverUserName);
        if (chown(QFile::encodeName(socket_).constData(), user->pw_uid, user->pw_gid) != 0) {
            whyNot_ =
                QStringLiteral("the cluster's folder could not be given to %1").arg(serverUser_);
            return;
        }
    }
    // Trust on the private socket only: nothing listens on the network, and
    // the folder is the test's own.
    if (!runServerProgram(QStringLiteral("initdb"),
                          {QStringLiteral("-D"), data_, QStringLiteral("-U"),
                           QStringLiteral("postgres"), QStringLiteral("--auth=trust"),
                           QStringLiteral("-E"), QStringLiteral("UTF8"),
                           QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync")}))
        return;
    // These settings give up surviving a crash in return for speed, which costs nothing here
    // because the data is deleted after the run.
    const QString options =
        QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -c fsync=off "
                       "-c synchronous_commit=off -c full_page_writes=off")
            .arg(socket_);
    // -w waits until the server accepts connections, so running_ is set only when tests can
    // connect. -l sends the server's output to a file, since the server lives on after pg_ctl
    // ends.
    if (!runServerProgram(QStringLiteral("pg_ctl"),
                          {QStringLiteral("-D"), data_, QStringLiteral("-w"), QStringLiteral("-s"),
                           QStringLiteral("-l"), folder_->filePath(QStringLiteral("server.log")),
                           QStringLiteral("-o"), options, QStringLiteral("start")}))
        return;
    running_ = true;
}

// The server is stopped first, as its files lie in the folder being deleted. If SetUp gave up
// early, there is no server to stop and only the folder, if made, goes.
void PostgresCluster::TearDown() {
    if (running_)
        runServerProgram(QStringLiteral("pg_ctl"),
                         {QStringLiteral("-D"), data_, QStringLiteral("-s"), QStringLiteral("-m"),
                          QStringLiteral("immediate"), QStringLiteral("stop")});
    running_ = false;
    folder_.reset();
}

// Gives for example host='/tmp/appliance-pg-Ab12Cd' dbname='shop1' user='postgres'. A host that
// begins with a slash is taken by libpq as the directory of a Unix socket.
std::string PostgresCluster::conninfo(const std::string& database, const std::string& user) const {
    return "host=" + quoted(socketFolder()) + " dbname=" + quoted(database) +
           " user=" + quoted(user);
}

void PostgresCluster::superuserSql(const std::string& database, const std::string& sql) const {
    PGconn* conn = PQconnectdb(conninfo(database).c_str());
    // A failed ASSERT returns from this function only, so callers go on after it.
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    // Commands such as CREATE ROLE end with the first status, queries such as SELECT with the
    // second.
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << sql << ": " << PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(conn);
}

std::string PostgresCluster::newDatabase() {
    // Counts up to shop1, shop2 and so on; such names need no quoting in SQL. template0 is the
    // template that lets a new database choose its own encoding.
    std::string name = "shop" + std::to_string(++databases_);
    superuserSql("postgres", "CREATE DATABASE " + name + " ENCODING 'UTF8' TEMPLATE template0");
    return name;
}

void PostgresCluster::requirePassword(const std::string& role, const std::string& password) {
    superuserSql("postgres", "CREATE ROLE " + role + " LOGIN PASSWORD " + quoted(password));
    QFile hba(data_ + QStringLiteral("/pg_hba.conf"));
    ASSERT_TRUE(hba.open(QIODevice::ReadOnly));
    const QByteArray rules = hba.readAll();
    hba.close();
    ASSERT_TRUE(hba.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The server uses the first rule in pg_hba.conf that matches, so the role's line goes in front
    // of the existing ones. Behind them, initdb's trust rule for local connections would match
    // first.
    hba.write("local all " + QByteArray::fromStdString(role) + " scram-sha-256\n" + rules);
    hba.close();
    superuserSql("postgres", "SELECT pg_reload_conf()");
    // The server reads the rules again a moment after the signal.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // While the old rules hold, the role gets in without its password; the first refusal shows
        // that the new rule is in force.
        PGconn* conn = PQconnectdb((conninfo("postgres", role) + " password=''").c_str());
        const bool asked = PQstatus(conn) != CONNECTION_OK;
        PQfinish(conn);
        if (asked)
            return;
        QThread::msleep(5);
    }
    // Reached after 1000 attempts 5 ms apart, that is, after at least five seconds.
    FAIL() << "the server went on trusting " << role;
}
