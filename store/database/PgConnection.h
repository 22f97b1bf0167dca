#pragma once

#include "DatabaseFailure.h"

#include <QString>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One result of libpq, cleared when it goes.
class PgResult {
public:
    PgResult() = default;
    explicit PgResult(PGresult* result) : result_(result, PQclear) {}
    PGresult* get() const { return result_.get(); }
    ExecStatusType status() const { return PQresultStatus(result_.get()); }
    int rows() const { return PQntuples(result_.get()); }
    std::string_view value(int row, int column) const {
        return {PQgetvalue(result_.get(), row, column),
                std::size_t(PQgetlength(result_.get(), row, column))};
    }
    long long integer(int row, int column) const;

private:
    std::shared_ptr<PGresult> result_;
};

// One connection to the server, made with the options every connection of
// the program carries (ConnectionString.h), closed when it goes. Statements
// take every value as a bound parameter; their text is the program's own,
// with names from the field table only. A failure throws DatabaseError
// (DatabaseFailure.h).
class PgConnection {
public:
    // Connects; `password`, when not empty, is used for this connection
    // alone and kept nowhere.
    explicit PgConnection(const std::string& conninfo, const std::string& password = {});
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;
    ~PgConnection();

    PGconn* get() const { return conn_; }

    // Runs statements that take no parameters and return no rows.
    void run(const std::string& sql);
    // Runs one statement with text parameters; returns its result, which
    // holds rows or none. A null view in `values` is SQL NULL.
    PgResult query(const std::string& sql, const std::vector<std::string>& values = {});

    // Statements sent at once and answered at once: one round trip for all
    // (libpq's pipeline). Each result in order; the first that failed
    // throws, and the server skipped the ones after it.
    struct Statement {
        std::string sql;
        std::vector<std::string> values;
    };
    std::vector<PgResult> pipeline(const std::vector<Statement>& statements);

    // COPY … FROM STDIN with `data` in COPY's text format, as one statement.
    void copyIn(const std::string& copySql, std::string_view data);
    // COPY … FROM STDIN with its data in blocks, each sent as soon as it is
    // made, so that the server reads one while the next is made: `nextBlock`
    // fills the empty block it is given, or returns false to end the data.
    // A failure it throws ends the COPY, which the server then drops.
    void copyIn(const std::string& copySql, const std::function<bool(std::string&)>& nextBlock);
    // COPY … TO STDOUT; calls onRow(row) for each row of text format,
    // without its line feed.
    template <class F> void copyOut(const std::string& copySql, F&& onRow);

    // The server's end of this connection, for pg_terminate_backend.
    int backendPid() const { return PQbackendPID(conn_); }

    // Throws the failure of the last call, or of `result`, as data:
    // `operation` says what was being done.
    [[noreturn]] void fail(DatabaseFailure::Operation operation,
                           const PGresult* result = nullptr) const;

private:
    void startCopyOut(const std::string& copySql);
    // Returns the next row's text, false at the end; `buffer` is libpq's.
    bool nextCopyRow(char*& buffer, int& length);
    void endCopyOut();

    PGconn* conn_ = nullptr;
};

template <class F> void PgConnection::copyOut(const std::string& copySql, F&& onRow) {
    startCopyOut(copySql);
    char* buffer = nullptr;
    int length = 0;
    while (nextCopyRow(buffer, length)) {
        std::string_view row(buffer, std::size_t(length));
        if (!row.empty() && row.back() == '\n')
            row.remove_suffix(1);
        try {
            onRow(row);
        } catch (...) {
            PQfreemem(buffer);
            throw;
        }
        PQfreemem(buffer);
    }
    endCopyOut();
}

// A transaction that rolls back unless committed.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& connection, const char* begin = "BEGIN");
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    ~PgTransaction();
    void commit();

private:
    PgConnection& connection_;
    bool open_ = true;
};
