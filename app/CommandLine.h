#pragma once

#include <QString>
#include <QStringList>
#include <variant>

// What the program was asked on its command line: its help, its version,
// the folder whose category files it works on (the working directory when
// none is named), or a database: the window on its records, or one of the
// runs without a window that an administrator scripts (DatabaseCommands.h).
struct StartOptions {
    QString folder; // empty: the working directory

    QString database; // a libpq connection string, as given (it may hold a password)
    bool createSchema = false;
    QString importFolder; // empty: no import
    bool importAgain = false;
    QString exportFolder; // empty: no export
    bool databaseRun() const {
        return createSchema || !importFolder.isEmpty() || !exportFolder.isEmpty();
    }
};

// Reads the command line. Prints the help or the version and returns the
// exit code when asked for them or when the line is wrong; otherwise the
// options to start with. The help is in Russian under a Russian locale and
// in English under any other. Runs before any window exists, so that
// --help and --version work without a display.
std::variant<StartOptions, int> readCommandLine(int argc, char* argv[]);
