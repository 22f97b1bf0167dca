#include "PasswordKeyring.h"

#include "WindowLog.h"

#include <QCoreApplication>
#include <QObject>
#include <libpq-fe.h>
#include <memory>
#include <qt6keychain/keychain.h>
#include <string_view>

namespace keyring {

namespace {

// The keyring's service name of every password this program keeps.
const QString service = QStringLiteral("appliance-records");

bool keyringMissing = false;

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

// The value of `keyword` in `options`, empty when it has none.
QString valueOf(const Options& options, std::string_view keyword) {
    for (const PQconninfoOption* option = options.get(); option && option->keyword; ++option)
        if (option->keyword == keyword && option->val)
            return QString::fromUtf8(option->val);
    return {};
}

// What the keyring's answer to `job` says of the keyring; logs once a run
// that it is missing or locked, with QtKeychain's reason (which never holds
// a password).
Answer::Kind kindOf(const QKeychain::Job& job) {
    switch (job.error()) {
    case QKeychain::NoError:
        keyringMissing = false;
        return Answer::Found;
    case QKeychain::EntryNotFound:
        keyringMissing = false;
        return Answer::Missing;
    default:
        if (!keyringMissing)
            qCWarning(windowLog).noquote()
                << "keyring unavailable - passwords come from ~/.pgpass or the dialog:"
                << job.errorString();
        keyringMissing = true;
        return Answer::Unavailable;
    }
}

// Starts `job` for the place of `conninfo`, calling `finished` with it once
// it has ended (the job deletes itself afterwards). A string without a
// place (unreadable) ends at once as a keyring that holds nothing for it.
template <class Job, class Finished>
void start(Job* job, const std::string& conninfo, QObject* context, Finished&& finished) {
    job->setAutoDelete(true);
    // Never a plain-text copy in the settings where the keyring is missing.
    job->setInsecureFallback(false);
    job->setKey(keyringPlace(conninfo));
    QObject::connect(job, &QKeychain::Job::finished, context ? context : job,
                     std::forward<Finished>(finished));
    job->start();
}

// Runs `done` from the window's event loop, not from within the keyring's
// callback: an answer that opens a dialog (a nested event loop) there
// would hold up the keyring's next answers until the dialog closed.
void later(QObject* context, std::function<void()> done) {
    QMetaObject::invokeMethod(context ? context : QCoreApplication::instance(), std::move(done),
                              Qt::QueuedConnection);
}

} // namespace

QString keyringPlace(const std::string& conninfo) {
    char* error = nullptr;
    const Options given(PQconninfoParse(conninfo.c_str(), &error), PQconninfoFree);
    PQfreemem(error);
    if (!given)
        return {};
    const Options defaults(PQconndefaults(), PQconninfoFree);
    const auto value = [&](std::string_view keyword) {
        const QString set = valueOf(given, keyword);
        return set.isEmpty() ? valueOf(defaults, keyword) : set;
    };
    const QString serviceName = valueOf(given, "service");
    if (!serviceName.isEmpty()) {
        // The service file names the rest; what the string sets beside it
        // makes another place.
        QString place = QStringLiteral("service=") + serviceName;
        for (const char* keyword : {"host", "port", "dbname", "user"})
            if (const QString set = valueOf(given, keyword); !set.isEmpty())
                place += QStringLiteral(" %1=%2").arg(QString::fromLatin1(keyword), set);
        return place;
    }
    QString host = value("host");
    if (host.isEmpty())
        host = value("hostaddr");
    if (host.isEmpty())
        host = QStringLiteral("localhost"); // libpq's default socket
    QString port = value("port");
    if (port.isEmpty())
        port = QStringLiteral("5432");
    const QString user = value("user");
    QString database = value("dbname");
    if (database.isEmpty())
        database = user; // as libpq does
    return QStringLiteral("%1@%2:%3/%4").arg(user, host, port, database);
}

void read(const std::string& conninfo, QObject* context, std::function<void(const Answer&)> done) {
    auto* job = new QKeychain::ReadPasswordJob(service);
    start(job, conninfo, context, [job, context, done = std::move(done)] {
        Answer answer;
        answer.kind = kindOf(*job);
        if (answer.kind == Answer::Found)
            answer.password = job->textData().toStdString();
        later(context, [done, answer] { done(answer); });
    });
}

void write(const std::string& conninfo, const std::string& password, QObject* context,
           std::function<void(bool)> done) {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setTextData(QString::fromStdString(password));
    start(job, conninfo, context, [job, context, done = std::move(done)] {
        const bool kept = kindOf(*job) == Answer::Found;
        if (kept)
            qCInfo(windowLog).noquote() << "keyring password kept for" << job->key();
        if (done)
            later(context, [done, kept] { done(kept); });
    });
}

void forget(const std::string& conninfo, QObject* context, std::function<void(bool)> done) {
    auto* job = new QKeychain::DeletePasswordJob(service);
    start(job, conninfo, context, [job, context, done = std::move(done)] {
        const Answer::Kind kind = kindOf(*job);
        if (kind == Answer::Found)
            qCInfo(windowLog).noquote() << "keyring password dropped for" << job->key();
        if (done)
            later(context, [done, gone = kind != Answer::Unavailable] { done(gone); });
    });
}

bool unavailable() { return keyringMissing; }

QString unavailableNote() {
    return QStringLiteral("Связка ключей рабочего стола недоступна (нет службы Secret Service или "
                          "она заблокирована): пароль нельзя запомнить. Он берётся из ~/.pgpass "
                          "или из поля «Пароль» до выхода из программы.");
}

} // namespace keyring
