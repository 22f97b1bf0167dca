/*
 * Turns the program's arguments into either start options or an exit code the caller must return
 * at once. The arguments are parsed first, then help and version are answered, and only after that
 * are combinations of options checked, so --help works even beside options that would otherwise be
 * refused. Wrong usage gives 2, a folder that is not there 1. Every message exists in Russian and
 * English, chosen by the system locale at the moment it is needed.
 */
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

// Both wordings are UTF-8 literals. The result is an ordinary QString, so a placeholder such as %1
// can still be filled in by the caller, provided both languages carry it.
QString text(const char* inRussian, const char* inEnglish) {
    return QString::fromUtf8(russian() ? inRussian : inEnglish);
}

// Converts to the locale's encoding and adds no newline, so each message brings its own.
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
    // This only describes the argument in the help. The parser accepts any number of positional
    // arguments, which is why they are counted below.
    parser.addPositionalArgument(text("папка", "folder"),
                                 text("То же, что --folder.", "The same as --folder."),
                                 text("[папка]", "[folder]"));

    const QCommandLineOption database(
        QStringList{QStringLiteral("database")},
        text("Записи в базе данных PostgreSQL: <строка> — строка подключения libpq, например "
             "«service=shop» или «host=server1 dbname=shop user=kassa2».",
             "Records in a PostgreSQL database: <conninfo> is a libpq connection string such "
             "as \"service=shop\" or \"host=server1 dbname=shop user=kassa2\"."),
        text("строка", "conninfo"));
    const QCommandLineOption createSchema(
        QStringList{QStringLiteral("create-schema")},
        text("Создать в базе таблицы записей и выйти.",
             "Create the record tables in the database and exit."));
    const QCommandLineOption importFolder(
        QStringList{QStringLiteral("import")},
        text("Добавить в базу записи шести файлов категорий из <папки> и выйти.",
             "Add the records of the six category files in <folder> to the database and exit."),
        text("папка", "folder"));
    const QCommandLineOption importAgain(
        QStringList{QStringLiteral("import-again")},
        text("С --import: добавить и файлы, уже импортированные раньше.",
             "With --import: add files imported before as well."));
    const QCommandLineOption exportFolder(
        QStringList{QStringLiteral("export")},
        text("Записать записи базы в шесть файлов категорий в <папке> и выйти.",
             "Write the database's records as the six category files in <folder> and exit."),
        text("папка", "folder"));
    parser.addOptions({database, createSchema, importFolder, importAgain, exportFolder});

    // parse() reports a failure to the caller, whereas process() would print and end the process
    // itself, and this function could not return its code.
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
    // The folder may come from --folder or from one positional argument, not both: "a b" is
    // refused by the first test, "--folder a b" by the second.
    if (positional.size() > 1 || (positional.size() == 1 && parser.isSet(folder))) {
        print(stderr, text("Укажите не больше одной папки.\n", "Name one folder at most.\n"));
        return 2;
    }
    StartOptions options;
    options.database = parser.value(database);
    options.createSchema = parser.isSet(createSchema);
    options.importFolder = parser.value(importFolder);
    options.importAgain = parser.isSet(importAgain);
    options.exportFolder = parser.value(exportFolder);
    // Counts the runs without a window that were asked for. An import or export with an empty
    // value counts as not asked for, as in StartOptions::databaseRun().
    const int runs = int(options.createSchema) + int(!options.importFolder.isEmpty()) +
                     int(!options.exportFolder.isEmpty());
    // Tested before the number of runs, so --create-schema with --import and no --database gets
    // this message first.
    if (runs > 0 && options.database.isEmpty()) {
        print(stderr, text("--create-schema, --import и --export работают с базой: укажите "
                           "её через --database.\n",
                           "--create-schema, --import and --export need --database.\n"));
        return 2;
    }
    // --import-again is not a run itself, so alone it leaves the count at 0 and needs its own
    // test. --create-schema with --export DIR makes the count 2 and is refused here too.
    if (runs > 1 || (options.importAgain && options.importFolder.isEmpty())) {
        print(stderr, text("Укажите одно из --create-schema, --import, --export "
                           "(--import-again — только с --import).\n",
                           "Give one of --create-schema, --import, --export "
                           "(--import-again only with --import).\n"));
        return 2;
    }
    // The check above leaves at most one source, so the order of these choices hides no second
    // folder.
    options.folder = parser.isSet(folder)   ? parser.value(folder)
                     : positional.isEmpty() ? QString()
                                            : positional.front();
    // An empty name means the working directory and must skip the test, since QFileInfo of an
    // empty path is no directory. The import and export folders are not looked at here.
    if (!options.folder.isEmpty() && !QFileInfo(options.folder).isDir()) {
        print(stderr, text("Папка «%1» не найдена.\n", "Folder \"%1\" not found.\n")
                          .arg(QDir::toNativeSeparators(options.folder)));
        return 1;
    }
    return options;
}
