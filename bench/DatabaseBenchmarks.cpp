// The records in PostgreSQL, timed, every measure once per round and the
// rounds one after the other, so that the machine's moods fall on all of
// them alike: the import of a million-line file; a load of its million
// records over one connection, over four sharing a snapshot, and through
// Qt SQL's QSqlQuery, forward-only, into the same records; a save of 100
// new records and 100 corrections straight and over a link that adds a
// delay to every round trip (bench/DelayProxy.cpp); and the time from one
// workstation's save to the change in another's store, through its
// listener. Then the memory the store takes per record, loaded from the
// files and from the database, each load in a fresh process of its own
// (the same program, run as `database-benchmarks --memory-of files FOLDER`
// or `--memory-of database CONNINFO`), the two ways in turns, each also
// with the allocator handing freed pages back at once; and the memory the
// whole window takes per record after its load command from each
// (`--memory-of window-files FOLDER`, `window-database CONNINFO`,
// offscreen). Prints each measure's median and its rounds; asserts nothing.
//   database-benchmarks --load-of CONNINFO CONNECTIONS ROUNDS
// times only the load of the database CONNINFO names over CONNECTIONS
// connections, ROUNDS times, each into a new store, and prints the
// milliseconds of each: for comparing two builds run in turns.
//   database-benchmarks CONNINFO DELAYED_CONNINFO [LINES] [ROUNDS]
// CONNINFO names an empty database the benchmark may fill; DELAYED_CONNINFO
// the same database through the delaying proxy. bench/database-benchmarks.sh
// starts a throwaway server and the proxy and runs it.

#include "CategoryLoad.h"
#include "ChangeListener.h"
#include "CopyText.h"
#include "DatabaseStorage.h"
#include "DatabaseStore.h"
#include "DatabaseTransfer.h"
#include "MyForm.h"
#include "PgConnection.h"
#include "ResidentMemory.h"
#include "SampleFiles.h"
#include "SchemaSql.h"
#include "TextBridge.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each measure's rounds, in the order the measures were first taken.
class Figures {
public:
    void add(const std::string& measure, double ms) {
        if (!rounds_.count(measure))
            order_.push_back(measure);
        rounds_[measure].push_back(ms);
    }
    double median(const std::string& measure) const {
        std::vector<double> sorted = rounds_.at(measure);
        std::sort(sorted.begin(), sorted.end());
        return sorted.size() % 2 ? sorted[sorted.size() / 2]
                                 : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    }
    void print() const {
        for (const std::string& measure : order_) {
            const std::vector<double>& values = rounds_.at(measure);
            const double median = this->median(measure);
            std::printf("%-74s median %8.1f %s   rounds:", measure.c_str(), median, unit(measure));
            for (double v : values)
                std::printf(" %.1f", v);
            std::printf("\n");
        }
    }

private:
    static const char* unit(const std::string& measure) {
        return measure.find("per record") != std::string::npos ? "B " : "ms";
    }

    std::vector<std::string> order_;
    std::map<std::string, std::vector<double>> rounds_;
};

// The value of `keyword` in a libpq connection string of plain words.
QString conninfoValue(const std::string& conninfo, const std::string& keyword) {
    const std::string key = keyword + '=';
    std::size_t at = 0;
    QString value;
    while ((at = conninfo.find(key, at)) != std::string::npos) {
        if (at == 0 || conninfo[at - 1] == ' ') {
            const std::size_t from = at + key.size();
            value = QString::fromStdString(conninfo.substr(from, conninfo.find(' ', from) - from));
        }
        at += key.size();
    }
    return value;
}

// The table's records through Qt SQL's PostgreSQL driver, forward-only (one
// row at a time from the server), into records as the store keeps them.
std::size_t loadThroughQtSql(const std::string& conninfo) {
    std::size_t count = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("b"));
        db.setHostName(conninfoValue(conninfo, "host"));
        db.setPort(conninfoValue(conninfo, "port").toInt());
        db.setDatabaseName(conninfoValue(conninfo, "dbname"));
        db.setUserName(conninfoValue(conninfo, "user"));
        if (!db.open())
            throw std::runtime_error("QPSQL: " + db.lastError().text().toStdString() +
                                     " (Debian's package libqt6sql6-psql)");
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QString::fromStdString("SELECT id, version, " +
                                               schema::fieldColumns<Delivery>() +
                                               " FROM delivery WHERE NOT deleted ORDER BY id")))
            throw std::runtime_error("QSqlQuery: " + query.lastError().text().toStdString());
        std::vector<Delivery> records;
        std::vector<std::int64_t> ids;
        std::vector<std::int32_t> versions;
        while (query.next()) {
            ids.push_back(query.value(0).toLongLong());
            versions.push_back(query.value(1).toInt());
            Delivery& record = records.emplace_back();
            int column = 2;
            for (const auto& field : CategoryTraits<Delivery>::fields) {
                const QVariant value = query.value(column++);
                if (field.kind() == FieldKind::Integer)
                    record.*field.integer = value.toInt();
                else
                    record.*field.text = copytext::narrowFromUtf8(value.toString().toStdString());
            }
        }
        count = records.size();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("b"));
    return count;
}

// 100 new records and 100 corrections spread over the table, saved.
double timeSave(DatabaseStore& database, Objects& store, std::size_t& next, std::size_t lines) {
    for (int n = 0; n < 100; ++n) {
        store.pushPending(Delivery(n, 1, "Белый", "Новый", "x' OR '1'='1", 1, 2, 3, 4));
        Delivery changed = store.deliv[next];
        ++changed.cost;
        store.replaceRecord(next, changed);
        next = (next + 9973) % lines; // every record once, in an order of its own
    }
    const auto start = Clock::now();
    const DatabaseSaveReport report = database.save(store);
    const double ms = millisecondsSince(start);
    if (report.inserted[0] != 100 || report.corrected[0] != 100 || !report.conflicts.empty())
        throw std::runtime_error("the save did not write every change");
    return ms;
}

// From the start of one store's save of a correction to the corrected
// record in the other store, through the other's listener.
double timeChangeSeen(DatabaseStore& saving, Objects& here, DatabaseStore& watching, Objects& there,
                      ChangeListener& listener, std::size_t position) {
    Delivery changed = here.deliv[position];
    changed.cost += 7;
    here.replaceRecord(position, changed);
    const auto start = Clock::now();
    saving.save(here);
    while (there.deliv[position].cost != changed.cost) {
        pollfd watched{listener.socket(), POLLIN, 0};
        if (poll(&watched, 1, 5000) <= 0)
            throw std::runtime_error("no notification within 5 s");
        listener.apply(watching, there, listener.takeNotices());
    }
    return millisecondsSince(start);
}

// The resident memory that one load into an empty store adds, per record,
// in this process, which has done nothing before: the records loaded from
// the category files of `source`, or from the database it names. Counted
// once the load has handed its freed memory back, so that what stays is
// what the store (and, on a database, its ids and versions) holds.
int measureMemory(const std::string& way, const QString& source) {
    Objects store;
    std::unique_ptr<DatabaseStore> database;
    if (way == "database") {
        database = std::make_unique<DatabaseStore>(source.toStdString());
        database->connection();
    }
    textbridge::narrowIsUtf8(); // fixes the code page before the baseline
    releaseFreedMemory();
    const ResidentMemory before = residentMemory();
    if (database) {
        database->load(store);
    } else {
        CategoryFileNames names = defaultCategoryFileNames();
        for (QString& name : names)
            name = QDir(source).filePath(name);
        appendLoaded(store, loadCategoryFiles(names).records);
        waitForReleasedMappings(); // the file's pages are the page cache's
    }
    releaseFreedMemory();
    const ResidentMemory after = residentMemory();
    double records = 0;
    for (int k = 0; k < CategoryCount; ++k)
        records += double(store.size(k));
    if (records == 0)
        return 1;
    // Anonymous memory only: the pages of a mapped file are the system's.
    std::printf("%.1f\n", (after.own - before.own) / records);
    return 0;
}

// The same for the whole window, in this fresh process, offscreen: what its
// load command («Загрузить») adds once it has ended, the store, its keys,
// the view of the first category and whatever else the window keeps per
// record, from the category files of `source` or from the database it
// names.
int measureWindowMemory(const std::string& way, const QString& source) {
    QStandardPaths::setTestModeEnabled(true); // no settings of the operator's touched
    Objects store;
    DevicleForm::MyForm form(store);
    if (way == "window-database")
        form.useStorage(std::make_unique<DatabaseStorage>(source.toStdString()));
    else
        QDir::setCurrent(source);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        throw std::runtime_error("the window was never exposed");
    textbridge::narrowIsUtf8();
    QCoreApplication::processEvents();
    releaseFreedMemory();
    const ResidentMemory before = residentMemory();
    form.findChild<QPushButton*>(QStringLiteral("button7"))->click();
    const QDeadlineTimer deadline(120000);
    QTimer wake; // so that the deadline is looked at now and then
    wake.start(1000);
    while (form.isBusy()) {
        if (deadline.hasExpired())
            throw std::runtime_error("the load command never ended");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents();
    waitForReleasedMappings();
    releaseFreedMemory();
    const ResidentMemory after = residentMemory();
    double records = 0;
    for (int k = 0; k < CategoryCount; ++k)
        records += double(store.size(k));
    if (records == 0)
        return 1;
    std::printf("%.1f\n", (after.own - before.own) / records);
    return 0;
}

// The bytes per record that a fresh process of this program measures. With
// `freedAtOnce`, mimalloc hands a freed page back to the system at once
// instead of after a delay, so that what the load freed (its buffers
// outgrown, its ids read before they are kept) is not counted with what
// stays: otherwise it stays resident until the allocator next reuses or
// resets it.
double memoryPerRecord(const QString& way, const QString& source, bool freedAtOnce) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (freedAtOnce) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MIMALLOC_RESET_DELAY"), QStringLiteral("0"));
        process.setProcessEnvironment(environment);
    }
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--memory-of"), way, source});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("the memory of a load from " + way.toStdString() +
                                 " was not measured");
    return process.readAllStandardOutput().trimmed().toDouble();
}

std::string memoryMeasure(bool fromFiles, bool freedAtOnce) {
    return std::string("store's memory per record, loaded from the ") +
           (fromFiles ? "files" : "database") +
           (freedAtOnce ? ", freed pages returned at once" : "");
}

std::string windowMemoryMeasure(bool fromFiles) {
    return std::string("window's memory per record, loaded from the ") +
           (fromFiles ? "files" : "database");
}

} // namespace

// Runs one measure in a process of its own: under the application object
// it needs, with the narrow code page the program fixes, a failure said on
// stderr with exit code 1.
template <class Application, class Measure>
int measureAlone(int argc, char** argv, const Measure& measure) {
    Application application(argc, argv);
    textbridge::fixNarrowCodePage("UTF-8");
    try {
        return measure();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--memory-of" &&
        std::string(argv[2]).starts_with("window-")) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return measureAlone<QApplication>(argc, argv, [&] {
            return measureWindowMemory(argv[2], QString::fromLocal8Bit(argv[3]));
        });
    }
    if (argc == 4 && std::string(argv[1]) == "--memory-of")
        return measureAlone<QCoreApplication>(
            argc, argv, [&] { return measureMemory(argv[2], QString::fromLocal8Bit(argv[3])); });
    if (argc == 5 && std::string(argv[1]) == "--load-of") {
        return measureAlone<QCoreApplication>(argc, argv, [&] {
            for (int r = 0; r < std::atoi(argv[4]); ++r) {
                Objects store;
                DatabaseStore database(argv[2]);
                database.connection();
                const auto start = Clock::now();
                database.load(store, {std::atoi(argv[3])});
                std::printf("%.1f\n", millisecondsSince(start));
            }
            return 0;
        });
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CONNINFO DELAYED_CONNINFO [LINES] [ROUNDS]\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    textbridge::fixNarrowCodePage("UTF-8");
    const std::string conninfo = argv[1], delayed = argv[2];
    const std::size_t lines = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000000;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    Figures figures;
    try {
        PgConnection db(conninfo);
        schema::createSchema(db);
        QTemporaryDir folder;
        writeSampleFiles(folder.path(), lines, true);
        const std::string lineCount = std::to_string(lines);
        for (int r = 0; r < rounds; ++r) {
            std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
            db.run("TRUNCATE delivery, imports");
            auto start = Clock::now();
            const TransferSummary imported = importCategoryFiles(db, folder.path(), false);
            figures.add("import of a " + lineCount + "-line file", millisecondsSince(start));
            if (imported.records[0] != lines)
                throw std::runtime_error("the import read a wrong number of records");
            // As autovacuum would before long: every load below reads the
            // table as it stays.
            db.run("VACUUM ANALYZE delivery");

            // The three loads in a different order each round.
            for (int turn = 0; turn < 3; ++turn) {
                const int way = (turn + r) % 3;
                if (way == 2) {
                    start = Clock::now();
                    if (loadThroughQtSql(conninfo) != lines)
                        throw std::runtime_error("QSqlQuery read a wrong number of records");
                    figures.add("load of " + lineCount + " records, QSqlQuery forward-only",
                                millisecondsSince(start));
                    continue;
                }
                Objects store;
                DatabaseStore database(conninfo);
                database.connection();
                start = Clock::now();
                database.load(store, {way == 0 ? 1 : 4});
                figures.add("load of " + lineCount + " records, " +
                                (way == 0 ? "one connection" : "four connections, one snapshot"),
                            millisecondsSince(start));
                if (store.size(0) != lines)
                    throw std::runtime_error("the load read a wrong number of records");
            }

            std::size_t next = std::size_t(r) * 13;
            Objects here, there, slow;
            DatabaseStore saving(conninfo), watching(conninfo), overProxy(delayed);
            saving.load(here);
            watching.load(there);
            overProxy.load(slow);
            for (int n = 0; n < 3; ++n) {
                figures.add("save of 100 new and 100 corrections",
                            timeSave(saving, here, next, lines));
                figures.add("save of 100 new and 100 corrections, 2 ms added to each round trip",
                            timeSave(overProxy, slow, next, lines));
            }
            ChangeListener listener(conninfo);
            for (int n = 0; n < 3; ++n) {
                next = (next + 9973) % lines; // a record both stores loaded, not saved yet
                figures.add("a correction saved here, in another store through its listener",
                            timeChangeSeen(saving, here, watching, there, listener, next));
            }
        }
        // The file's records alone in the database, for the memory of a
        // load from each.
        db.run("TRUNCATE delivery, imports");
        importCategoryFiles(db, folder.path(), false);
        db.run("VACUUM ANALYZE delivery");
        const QString server = QString::fromStdString(conninfo);
        for (int r = 0; r < rounds; ++r) {
            std::fprintf(stderr, "memory, round %d of %d\n", r + 1, rounds);
            for (int turn = 0; turn < 6; ++turn) {
                const bool fromFiles = (turn + r) % 2 == 0, freedAtOnce = turn == 2 || turn == 3;
                const bool window = turn >= 4;
                const QString way =
                    QString::fromLatin1(window ? "window-" : "") +
                    (fromFiles ? QStringLiteral("files") : QStringLiteral("database"));
                figures.add(window ? windowMemoryMeasure(fromFiles)
                                   : memoryMeasure(fromFiles, freedAtOnce),
                            memoryPerRecord(way, fromFiles ? folder.path() : server, freedAtOnce));
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    figures.print();
    for (const bool freedAtOnce : {false, true})
        std::printf(
            "a record loaded from the database takes %.1f bytes more than from the files%s; "
            "its id and version are %zu bytes\n",
            figures.median(memoryMeasure(false, freedAtOnce)) -
                figures.median(memoryMeasure(true, freedAtOnce)),
            freedAtOnce ? ", freed pages returned at once" : "", RecordKeys::bytesPerRecord);
    std::printf("in the window, a record loaded from the database takes %.1f bytes more than from "
                "the files\n",
                figures.median(windowMemoryMeasure(false)) -
                    figures.median(windowMemoryMeasure(true)));
    return 0;
}
