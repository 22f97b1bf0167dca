#include "PgConnection.h"

#include "ConnectionString.h"
#include "SchemaSql.h"

#include <QDir>
#include <QFile>
#include <charconv>
#include <sys/stat.h>

namespace {

using Kind = DatabaseFailure::Kind;
using Operation = DatabaseFailure::Operation;

QString serverWords(const char* text) { return QString::fromUtf8(text ? text : "").trimmed(); }

QString fromUtf8(const char* text) { return QString::fromUtf8(text ? text : ""); }

// Where `conn` connects, as the log may show it: never its password.
QString placeOf(PGconn* conn) {
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
        .arg(fromUtf8(PQhost(conn)), fromUtf8(PQport(conn)), fromUtf8(PQdb(conn)),
             fromUtf8(PQuser(conn)));
}

// The password file libpq read or would have read for `conn`.
QString passwordFile(PGconn* conn) {
    QString file;
    if (PQconninfoOption* options = PQconninfo(conn)) {
        for (const PQconninfoOption* option = options; option->keyword; ++option)
            if (std::string_view(option->keyword) == "passfile" && option->val)
                file = QFile::decodeName(option->val);
        PQconninfoFree(options);
    }
    if (file.isEmpty())
        file = QDir::homePath() + QStringLiteral("/.pgpass");
    return file;
}

// Why the server wanted a password that libpq did not have.
Kind passwordKind(const QString& file) {
    struct stat status {};
    if (stat(QFile::encodeName(file).constData(), &status) != 0)
        return Kind::PasswordNeeded;
    if ((status.st_mode & 077) != 0)
        return Kind::PasswordFileOpenToOthers;
    return Kind::PasswordNotInFile;
}

// The server's refusal says that the database asked for does not exist, in
// its own words (English, or the server's language: libpq gives no code for
// a refused connection). A role that does not exist, or a pg_hba.conf that
// names the database in its refusal, is no missing database.
bool namesMissingDatabase(const QString& words, PGconn* conn) {
    const QString name = fromUtf8(PQdb(conn));
    return words.contains(QStringLiteral("database \"%1\" does not exist").arg(name)) ||
           words.contains(QStringLiteral("база данных \"%1\" не существует").arg(name));
}

// Why the connection to `conn`'s place was not made: a server that does not
// answer at all is down or out of reach (PQping needs no role, password or
// database), one that answered refused the role, its password or the
// database.
Kind connectionKind(PGconn* conn, const QString& words, bool passwordGiven) {
    if (PQconnectionNeedsPassword(conn) && !passwordGiven)
        return passwordKind(passwordFile(conn));
    std::vector<const char*> keywords, values;
    if (PQconninfoOption* options = PQconninfo(conn)) {
        std::vector<std::string> kept;
        for (const PQconninfoOption* option = options; option->keyword; ++option) {
            if (!option->val)
                continue;
            kept.emplace_back(option->keyword);
            // A server that let the connection wait out its whole timeout
            // is given a short one more.
            kept.emplace_back(std::string_view(option->keyword) == "connect_timeout" ? "3"
                                                                                     : option->val);
        }
        PQconninfoFree(options);
        for (std::size_t i = 0; i < kept.size(); i += 2) {
            keywords.push_back(kept[i].c_str());
            values.push_back(kept[i + 1].c_str());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        const PGPing ping = PQpingParams(keywords.data(), values.data(), 0);
        if (ping == PQPING_NO_RESPONSE || ping == PQPING_NO_ATTEMPT)
            return Kind::ServerDown;
    }
    return namesMissingDatabase(words, conn) ? Kind::WrongDatabase : Kind::LoginRefused;
}

// The kind of a statement's failure, by the server's code where it sent one.
Kind statementKind(const std::string& code, PGconn* conn) {
    if (code == "23514")
        return Kind::TextRefused;
    if (code == "42501")
        return Kind::NotAllowed;
    if (code == "42P01")
        return Kind::TablesMissing;
    if (PQstatus(conn) != CONNECTION_OK)
        return Kind::ConnectionLost;
    if (code == "55P03" || code == "57014") // lock_not_available, query_canceled
        return Kind::TimedOut;
    return Kind::StatementFailed;
}

// The row of a COPY that the server refused, from its context: "COPY
// delivery, line 5" (the word for "line" in the server's language).
std::size_t copyRow(const PGresult* result) {
    const char* context = PQresultErrorField(result, PG_DIAG_CONTEXT);
    if (!context || std::string_view(context).substr(0, 5) != "COPY ")
        return 0;
    const std::string_view text(context);
    const std::size_t comma = text.find(", ");
    if (comma == std::string_view::npos)
        return 0;
    const std::size_t digits = text.find_first_of("0123456789", comma);
    std::size_t row = 0;
    if (digits != std::string_view::npos)
        std::from_chars(text.data() + digits, text.data() + text.size(), row);
    return row;
}

// The category, field caption and COPY row of the column whose CHECK
// refused a text (the constraints are named <table>_<column>_one_line).
void noteRefusedColumn(DatabaseFailure& failure, const PGresult* result) {
    failure.row = copyRow(result);
    const char* table = PQresultErrorField(result, PG_DIAG_TABLE_NAME);
    const char* constraint = PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME);
    if (!table)
        return;
    for (int k = 0; k < CategoryCount; ++k) {
        if (schema::tableName(k) != table)
            continue;
        failure.category = k;
        visitCategory(k, [&]<class Leaf>(std::type_identity<Leaf>) {
            for (const auto& field : CategoryTraits<Leaf>::fields)
                if (constraint &&
                    std::string(table) + '_' + field.column + "_one_line" == constraint)
                    failure.field = QString::fromUtf8(field.caption);
        });
    }
}

} // namespace

long long PgResult::integer(int row, int column) const {
    const std::string_view text = value(row, column);
    long long number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

PgConnection::PgConnection(const std::string& conninfo, const std::string& password) {
    // The defaults first, then the connection string expanded in the place
    // of dbname, so that what the string sets wins; the password last.
    std::vector<const char*> keywords, values;
    for (const auto& [keyword, value] : connectionDefaults()) {
        keywords.push_back(keyword);
        values.push_back(value);
    }
    keywords.push_back("dbname");
    values.push_back(conninfo.c_str());
    if (!password.empty()) {
        keywords.push_back("password");
        values.push_back(password.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!conn_)
        throw databaseError(Kind::NoMemory);
    if (PQstatus(conn_) != CONNECTION_OK) {
        DatabaseFailure failure;
        failure.serverWords = serverWords(PQerrorMessage(conn_));
        failure.place = placeOf(conn_);
        failure.database = fromUtf8(PQdb(conn_));
        failure.kind = connectionKind(conn_, failure.serverWords, !password.empty());
        if (failure.kind == Kind::PasswordNeeded ||
            failure.kind == Kind::PasswordFileOpenToOthers ||
            failure.kind == Kind::PasswordNotInFile)
            failure.path = passwordFile(conn_);
        PQfinish(conn_);
        conn_ = nullptr;
        throw DatabaseError(std::move(failure));
    }
    // Texts travel as UTF-8 whatever the server's or the client's locale.
    PgResult encoding(PQexec(conn_, "SET client_encoding = 'UTF8'"));
    if (encoding.status() != PGRES_COMMAND_OK)
        fail(Operation::SetEncoding, encoding.get());
}

PgConnection::~PgConnection() {
    if (conn_)
        PQfinish(conn_);
}

void PgConnection::fail(Operation operation, const PGresult* result) const {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    DatabaseFailure failure;
    failure.operation = operation;
    failure.sqlState = state ? state : "";
    failure.serverWords =
        serverWords(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
    failure.place = placeOf(conn_);
    failure.kind = statementKind(failure.sqlState, conn_);
    if (failure.kind == Kind::TextRefused)
        noteRefusedColumn(failure, result);
    throw DatabaseError(std::move(failure));
}

void PgConnection::run(const std::string& sql) {
    PgResult result(PQexec(conn_, sql.c_str()));
    if (result.status() != PGRES_COMMAND_OK && result.status() != PGRES_TUPLES_OK)
        fail(Operation::Query, result.get());
}

PgResult PgConnection::query(const std::string& sql, const std::vector<std::string>& values) {
    std::vector<const char*> pointers;
    std::vector<int> lengths;
    pointers.reserve(values.size());
    for (const std::string& value : values) {
        pointers.push_back(value.c_str());
        lengths.push_back(int(value.size()));
    }
    PgResult result(PQexecParams(conn_, sql.c_str(), int(values.size()), nullptr, pointers.data(),
                                 lengths.data(), nullptr, 0));
    if (result.status() != PGRES_COMMAND_OK && result.status() != PGRES_TUPLES_OK)
        fail(Operation::Query, result.get());
    return result;
}

std::vector<PgResult> PgConnection::pipeline(const std::vector<Statement>& statements) {
    if (PQenterPipelineMode(conn_) != 1)
        fail(Operation::SendStatements);
    std::vector<PgResult> results;
    const auto leave = [&] {
        // Drain what is left up to the sync, so that the connection can
        // leave pipeline mode and serve the next statement.
        while (PQpipelineStatus(conn_) != PQ_PIPELINE_OFF && PQstatus(conn_) == CONNECTION_OK) {
            PGresult* r = PQgetResult(conn_);
            if (r && PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                PQexitPipelineMode(conn_);
                break;
            }
            PQclear(r);
        }
    };
    bool sent = true;
    for (const Statement& statement : statements) {
        std::vector<const char*> pointers;
        std::vector<int> lengths;
        for (const std::string& value : statement.values) {
            pointers.push_back(value.c_str());
            lengths.push_back(int(value.size()));
        }
        if (PQsendQueryParams(conn_, statement.sql.c_str(), int(statement.values.size()), nullptr,
                              pointers.data(), lengths.data(), nullptr, 0) != 1) {
            sent = false;
            break;
        }
    }
    if (!sent || PQpipelineSync(conn_) != 1) {
        leave();
        fail(Operation::SendStatements);
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
        PgResult result(PQgetResult(conn_));
        if (!result.get()) {
            fail(Operation::ReceiveAnswer);
        }
        while (PGresult* end = PQgetResult(conn_)) // the statement's end
            PQclear(end);
        results.push_back(result);
    }
    leave();
    for (const PgResult& result : results)
        if (result.status() != PGRES_COMMAND_OK && result.status() != PGRES_TUPLES_OK)
            fail(Operation::Query, result.get());
    return results;
}

void PgConnection::copyIn(const std::string& copySql, std::string_view data) {
    copyIn(copySql, [data, sent = false](std::string& block) mutable {
        if (sent)
            return false;
        block.assign(data);
        sent = true;
        return true;
    });
}

void PgConnection::copyIn(const std::string& copySql,
                          const std::function<bool(std::string&)>& nextBlock) {
    PgResult start(PQexec(conn_, copySql.c_str()));
    if (start.status() != PGRES_COPY_IN)
        fail(Operation::StartWriting, start.get());
    std::string block;
    for (;;) {
        block.clear();
        try {
            if (!nextBlock(block))
                break;
        } catch (...) {
            // The server drops what it has read of this COPY.
            PQputCopyEnd(conn_, "the records could not be made");
            while (PGresult* rest = PQgetResult(conn_))
                PQclear(rest);
            throw;
        }
        // libpq copies each piece into its own buffer before sending it:
        // pieces of a mebibyte keep that buffer small.
        constexpr std::size_t piece = std::size_t(1) << 20;
        for (std::size_t at = 0; at < block.size(); at += piece) {
            const std::size_t n = std::min(piece, block.size() - at);
            if (PQputCopyData(conn_, block.data() + at, int(n)) != 1)
                fail(Operation::SendRecords);
        }
    }
    if (PQputCopyEnd(conn_, nullptr) != 1)
        fail(Operation::SendRecords);
    PgResult end(PQgetResult(conn_));
    while (PGresult* rest = PQgetResult(conn_))
        PQclear(rest);
    if (end.status() != PGRES_COMMAND_OK)
        fail(Operation::RecordsRefused, end.get());
}

void PgConnection::startCopyOut(const std::string& copySql) {
    PgResult start(PQexec(conn_, copySql.c_str()));
    if (start.status() != PGRES_COPY_OUT)
        fail(Operation::StartReading, start.get());
}

bool PgConnection::nextCopyRow(char*& buffer, int& length) {
    length = PQgetCopyData(conn_, &buffer, 0);
    if (length >= 0)
        return true;
    buffer = nullptr;
    if (length == -2)
        fail(Operation::ReadRecords);
    return false;
}

void PgConnection::endCopyOut() {
    PgResult end(PQgetResult(conn_));
    while (PGresult* more = PQgetResult(conn_))
        PQclear(more);
    if (end.status() != PGRES_COMMAND_OK)
        fail(Operation::ReadRecords, end.get());
}

PgTransaction::PgTransaction(PgConnection& connection, const char* begin)
    : connection_(connection) {
    connection_.run(begin);
}

PgTransaction::~PgTransaction() {
    if (open_ && PQstatus(connection_.get()) == CONNECTION_OK) {
        PgResult rollback(PQexec(connection_.get(), "ROLLBACK"));
    }
}

void PgTransaction::commit() {
    open_ = false;
    connection_.run("COMMIT");
}
