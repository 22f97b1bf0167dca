#include "PgConnection.h"

#include "ConnectionString.h"

#include <QDir>
#include <QFile>
#include <charconv>
#include <sys/stat.h>

namespace {

QString serverWords(const char* text) { return QString::fromUtf8(text ? text : "").trimmed(); }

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

// What to do when the server asked for a password that libpq did not have.
QString passwordAdvice(PGconn* conn) {
    const QString file = passwordFile(conn);
    struct stat status {};
    if (stat(QFile::encodeName(file).constData(), &status) != 0)
        return QStringLiteral(" Сервер требует пароль: запишите его в %1 "
                              "(«сервер:5432:база:пользователь:пароль», права 0600).")
            .arg(file);
    if ((status.st_mode & 077) != 0)
        return QStringLiteral(" Сервер требует пароль, а файл паролей %1 могут читать группа или "
                              "другие пользователи, поэтому libpq его не читает. Выполните "
                              "«chmod 600 %1».")
            .arg(file);
    return QStringLiteral(" Сервер требует пароль, а в %1 нет строки для этого сервера, базы и "
                          "пользователя.")
        .arg(file);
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
        throw DatabaseError(QStringLiteral("Нет памяти для подключения к базе данных."));
    if (PQstatus(conn_) != CONNECTION_OK) {
        const QString words = serverWords(PQerrorMessage(conn_));
        const QString advice = PQconnectionNeedsPassword(conn_) && password.empty()
                                   ? passwordAdvice(conn_)
                                   : QString();
        PQfinish(conn_);
        conn_ = nullptr;
        throw DatabaseError(
            QStringLiteral("Не удалось подключиться к базе данных. Проверьте, что сервер "
                           "запущен и доступен, а имя базы, пользователь и пароль верны.%1 "
                           "(сервер ответил: %2)")
                .arg(advice, words));
    }
    // Texts travel as UTF-8 whatever the server's or the client's locale.
    PgResult encoding(PQexec(conn_, "SET client_encoding = 'UTF8'"));
    if (encoding.status() != PGRES_COMMAND_OK)
        fail(QStringLiteral("Кодировка подключения не установлена"), encoding.get());
}

PgConnection::~PgConnection() {
    if (conn_)
        PQfinish(conn_);
}

void PgConnection::fail(const QString& what, const PGresult* result) const {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString words =
        serverWords(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
    QString advice;
    const std::string code = state ? state : "";
    if (code == "23514")
        advice = QStringLiteral(" Текст не может содержать «;» и переносы строк.");
    else if (code == "42501")
        advice = QStringLiteral(" У пользователя базы нет права на это: обратитесь к "
                                "администратору сервера.");
    else if (code == "42P01")
        advice = QStringLiteral(" В базе нет таблиц записей: создайте их командой "
                                "«appliance-records --database … --create-schema».");
    else if (PQstatus(conn_) != CONNECTION_OK)
        advice = QStringLiteral(" Связь с сервером потеряна: ничего из этой операции не "
                                "сохранено, повторите её после подключения.");
    throw DatabaseError(QStringLiteral("%1.%2 (сервер ответил: %3)").arg(what, advice, words),
                        code);
}

void PgConnection::run(const std::string& sql) {
    PgResult result(PQexec(conn_, sql.c_str()));
    if (result.status() != PGRES_COMMAND_OK && result.status() != PGRES_TUPLES_OK)
        fail(QStringLiteral("Запрос к базе данных не выполнен"), result.get());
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
        fail(QStringLiteral("Запрос к базе данных не выполнен"), result.get());
    return result;
}

std::vector<PgResult> PgConnection::pipeline(const std::vector<Statement>& statements) {
    if (PQenterPipelineMode(conn_) != 1)
        fail(QStringLiteral("Запросы к базе данных не отправлены"));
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
        fail(QStringLiteral("Запросы к базе данных не отправлены"));
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
        PgResult result(PQgetResult(conn_));
        if (!result.get()) {
            fail(QStringLiteral("Ответ базы данных не получен"));
        }
        while (PGresult* end = PQgetResult(conn_)) // the statement's end
            PQclear(end);
        results.push_back(result);
    }
    leave();
    for (const PgResult& result : results)
        if (result.status() != PGRES_COMMAND_OK && result.status() != PGRES_TUPLES_OK)
            fail(QStringLiteral("Запрос к базе данных не выполнен"), result.get());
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
        fail(QStringLiteral("Запись в базу данных не начата"), start.get());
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
                fail(QStringLiteral("Записи не переданы в базу данных"));
        }
    }
    if (PQputCopyEnd(conn_, nullptr) != 1)
        fail(QStringLiteral("Записи не переданы в базу данных"));
    PgResult end(PQgetResult(conn_));
    while (PGresult* rest = PQgetResult(conn_))
        PQclear(rest);
    if (end.status() != PGRES_COMMAND_OK)
        fail(QStringLiteral("Записи не приняты базой данных"), end.get());
}

void PgConnection::startCopyOut(const std::string& copySql) {
    PgResult start(PQexec(conn_, copySql.c_str()));
    if (start.status() != PGRES_COPY_OUT)
        fail(QStringLiteral("Чтение из базы данных не начато"), start.get());
}

bool PgConnection::nextCopyRow(char*& buffer, int& length) {
    length = PQgetCopyData(conn_, &buffer, 0);
    if (length >= 0)
        return true;
    buffer = nullptr;
    if (length == -2)
        fail(QStringLiteral("Записи не прочитаны из базы данных"));
    return false;
}

void PgConnection::endCopyOut() {
    PgResult end(PQgetResult(conn_));
    while (PGresult* more = PQgetResult(conn_))
        PQclear(more);
    if (end.status() != PGRES_COMMAND_OK)
        fail(QStringLiteral("Записи не прочитаны из базы данных"), end.get());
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
