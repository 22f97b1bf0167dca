/*
 * Carries out one scripted database run: the connection string is split into a part fit to show
 * and a password, one connection is opened, and the chosen run reports its result on stdout.
 * Exceptions derived from std::exception, including one from connecting, become a message on
 * stderr and exit code 1.
 */
#include "DatabaseCommands.h"

#include "ConnectionString.h"
#include "DatabaseStorage.h"
#include "DatabaseTransfer.h"
#include "FailureMessages.h"
#include "PgConnection.h"
#include "PlaceText.h"
#include "SchemaSql.h"
#include "SummaryMessages.h"

#include <cstdio>
#include <exception>

namespace {

// Writes UTF-8 whatever the locale and adds the newline itself, unlike the function of the same
// name in CommandLine.cpp.
void print(FILE* stream, const QString& line) {
    std::fputs((line + u'\n').toUtf8().constData(), stream);
    std::fflush(stream);
}

} // namespace

// Uses stderr so that a script reading stdout gets the run's result alone. The start with a window
// calls it too.
void warnAboutPasswordInString() {
    print(stderr,
          QStringLiteral("Пароль из строки подключения использован только для этого запуска "
                         "и нигде не сохранён. Храните его в ~/.pgpass с правами 0600 "
                         "(libpq не читает файл, который могут прочесть группа или "
                         "другие)."));
}

int runDatabaseCommand(const StartOptions& options) {
    try {
        // The password, if the string holds one, goes to this connection
        // alone; everything that shows the string shows it without.
        const ConnectionString conninfo = splitConnectionString(options.database.toStdString());
        if (conninfo.hadPassword())
            warnAboutPasswordInString();
        PgConnection connection(conninfo.shown, conninfo.password);
        // readCommandLine lets at most one run through, so the order of these branches decides
        // nothing for options that came from it.
        if (options.createSchema) {
            int found = 0;
            const bool changed = schema::createSchema(connection, &found);
            // No change means the tables were there already. With a change, found tells the two
            // cases apart: 0 reads as newly created, while 2 would read as updated from version 2
            // to schema::version.
            const QString done = !changed ? QStringLiteral("Таблицы записей уже есть.")
                                 : found == 0 ? QStringLiteral("Таблицы записей созданы.")
                                              : QStringLiteral("Таблицы записей обновлены с "
                                                               "версии %1 до версии %2.")
                                                    .arg(found)
                                                    .arg(schema::version);
            print(stdout, done + u' ' + placeText(placeOfConnection(connection)));
        } else if (!options.importFolder.isEmpty()) {
            const TransferSummary done =
                importCategoryFiles(connection, options.importFolder, options.importAgain);
            print(stdout, messages::transferSummaryText(messages::Transfer::Import, done.records,
                                                        done.fileMissing));
        } else if (!options.exportFolder.isEmpty()) {
            const TransferSummary done = exportCategoryFiles(connection, options.exportFolder);
            // Only the import passes on a list of missing files; an export reports its record
            // counts alone.
            print(stdout, messages::transferSummaryText(messages::Transfer::Export, done.records));
        }
        return 0;
    } catch (const std::exception& e) {
        print(stderr, QStringLiteral("appliance-records: %1").arg(messages::failureText(e)));
    }
    return 1;
}
