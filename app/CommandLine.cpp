#include "CommandLine.h"

#include "QtTranslation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cstdio>

namespace {

bool russian() { return QLocale::system().language() == QLocale::Russian; }

QString text(const char* inRussian, const char* inEnglish) {
    return QString::fromUtf8(russian() ? inRussian : inEnglish);
}

void print(FILE* stream, const QString& message) {
    std::fputs(message.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

std::variant<StartOptions, int> readCommandLine(int argc, char* argv[]) {
    // A core application of its own, gone before the window's starts: the
    // parser wants one, and a display is not needed for the help.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(APPLIANCE_VERSION));
    if (russian())
        installQtRussianTranslation(app); // the parser's own words

    QCommandLineParser parser;
    parser.setApplicationDescription(
        text("Учёт бытовой техники: записи шести категорий в файлах папки данных.",
             "Appliance records: the six categories of a household-appliance shop, "
             "kept in the category files of a folder."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption folder(
        QStringList{QStringLiteral("folder")},
        text("Работать с файлами категорий в папке <папка> (по умолчанию — в текущей).",
             "Work on the category files in <folder> (by default the working directory)."),
        text("папка", "folder"));
    parser.addOption(folder);
    parser.addPositionalArgument(text("папка", "folder"),
                                 text("То же, что --folder.", "The same as --folder."),
                                 text("[папка]", "[folder]"));

    if (!parser.parse(QCoreApplication::arguments())) {
        print(stderr, parser.errorText() + u'\n');
        return 2;
    }
    if (parser.isSet(help)) {
        print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout,
              QStringLiteral("appliance-records %1\n").arg(QCoreApplication::applicationVersion()));
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1 || (positional.size() == 1 && parser.isSet(folder))) {
        print(stderr, text("Укажите не больше одной папки.\n", "Name one folder at most.\n"));
        return 2;
    }
    StartOptions options;
    options.folder = parser.isSet(folder)   ? parser.value(folder)
                     : positional.isEmpty() ? QString()
                                            : positional.front();
    if (!options.folder.isEmpty() && !QFileInfo(options.folder).isDir()) {
        print(stderr, text("Папка «%1» не найдена.\n", "Folder \"%1\" not found.\n")
                          .arg(QDir::toNativeSeparators(options.folder)));
        return 1;
    }
    return options;
}
