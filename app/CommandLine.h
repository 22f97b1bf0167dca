#pragma once

#include <QString>
#include <QStringList>
#include <variant>

// What the program was asked on its command line. There is little to ask:
// its help, its version, and the folder whose category files it works on
// (the working directory when none is named).
struct StartOptions {
    QString folder; // empty: the working directory
};

// Reads the command line. Prints the help or the version and returns the
// exit code when asked for them or when the line is wrong; otherwise the
// options to start with. The help is in Russian under a Russian locale and
// in English under any other. Runs before any window exists, so that
// --help and --version work without a display.
std::variant<StartOptions, int> readCommandLine(int argc, char* argv[]);
