#include "CommandLine.h"
#include "ConnectionString.h"
#include "DatabaseChoice.h"
#include "DatabaseCommands.h"
#include "DesktopIdentity.h"
#include "FailureMessages.h"
#include "FolderPresence.h"
#include "LogFile.h"
#include "MyForm.h"
#include "NoticeMessages.h"
#include "ProcessEnd.h"
#include "ProgramLife.h"
#include "QtTranslation.h"
#include "RecordSave.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

// Starts the program: the window over the process's store, in the category
// files of the folder the command line names, or of the working directory
// (--help lists the options). The exit code is 0 however the event loop
// ended, 1 for a folder that is not there and 2 for a wrong command line. The records added and not
// yet saved are kept in a recovery file until they are saved or deliberately dropped; a signal or a
// crash leaves it for the next start to offer.
namespace {

int run(int argc, char* argv[]) {
    // The narrow code page of the records' texts follows the environment's locale.
    std::setlocale(LC_ALL, "");
    // A record's own save takes the files' lock like every other writer.
    installLockedRecordSave();
    const std::variant<StartOptions, int> read = readCommandLine(argc, argv);
    if (const int* exitCode = std::get_if<int>(&read))
        return *exitCode;
    const StartOptions& options = std::get<StartOptions>(read);
    if (options.databaseRun())
        return runDatabaseCommand(options);
    const QString& folder = options.folder;
    if (!folder.isEmpty() && !QDir::setCurrent(folder)) {
        std::fprintf(stderr, "appliance-records: %s\n", QFile::encodeName(folder).constData());
        return 1;
    }
    QApplication app(argc, argv);
    installDesktopLog();
    DevicleForm::quitOnTerminationSignals(app);
    DevicleForm::reserveQtPoolThreads();
    applyDesktopIdentity();
    installQtRussianTranslation(app);

    DevicleForm::MyForm form;
    auto* databases = new DatabaseChoice(form, processStore());
    const bool onDatabase = !options.database.isEmpty();
    ChosenConnection database;
    if (onDatabase) {
        // The password, if the string holds one, goes to this run's
        // connections alone; the settings and the window get the rest.
        const ConnectionString conninfo = splitConnectionString(options.database.toStdString());
        if (conninfo.hadPassword())
            warnAboutPasswordInString();
        database.conninfo = conninfo.shown;
        database.password = conninfo.password;
        database.passwordInString = conninfo.hadPassword();
    }
    form.show();
    // Saves of two windows on one folder take turns; the operator should
    // still know that another window is there.
    auto presence = std::make_unique<FolderPresence>(QDir::currentPath());
    const std::optional<FileFailure> refusal = presence->refusal();
    const std::optional<OtherWindow> other = presence->other();
    // Let go when the window enters another folder («Папка с записями…»).
    form.holdFolderPresence(std::move(presence));
    // From inside the event loop, so that a signal ends the program at any
    // moment of the start and every wait of it shows the window's progress.
    QTimer::singleShot(0, &form, [&form, databases, database, refusal, other, onDatabase] {
        if (refusal)
            QMessageBox::warning(&form, QStringLiteral("Файл папки"),
                                 messages::fileFailureText(*refusal));
        if (other)
            QMessageBox::information(&form, QStringLiteral("Файлы уже открыты"),
                                     messages::otherWindowText(*other));
        // On a database the window opens with its records, as a load shows
        // them, once the keyring has said whether it keeps the password: the
        // records kept for recovery are the database's.
        if (onDatabase)
            databases->startOn(database, [&form] { DevicleForm::startRecovery(form); });
        else
            DevicleForm::startRecovery(form);
    });
    QApplication::exec();
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // The window's commands catch their own failures; what is left to come
    // here is a start that could not be made at all.
    try {
        endProcess(run(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "appliance-records: %s\n",
                     messages::failureText(e).toUtf8().constData());
    } catch (...) {
        std::fprintf(stderr, "appliance-records: unknown failure at start\n");
    }
    return 1;
}
