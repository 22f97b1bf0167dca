// The records in PostgreSQL, timed, every measure once per round and the
// rounds one after the other, so that the machine's moods fall on all of
// them alike: the import of a million-line file; a load of its million
// records over one connection, over four sharing a snapshot, and through
// Qt SQL's QSqlQuery, forward-only, into the same records; a save of 100
// new records and 100 corrections straight and over a link that adds a
// delay to every round trip (bench/DelayProxy.cpp); and the time from one
// workstation's save to the change in another's store, through its
// listener. Prints each measure's median and its rounds; asserts nothing.
//   database-benchmarks CONNINFO DELAYED_CONNINFO [LINES] [ROUNDS]
// CONNINFO names an empty database the benchmark may fill; DELAYED_CONNINFO
// the same database through the delaying proxy. bench/database-benchmarks.sh
// starts a throwaway server and the proxy and runs it.

#include "ChangeListener.h"
#include "CopyText.h"
#include "DatabaseStore.h"
#include "DatabaseTransfer.h"
#include "PgConnection.h"
#include "SampleFiles.h"
#include "SchemaSql.h"
#include "TextBridge.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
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
    void print() const {
        for (const std::string& measure : order_) {
            std::vector<double> values = rounds_.at(measure);
            std::vector<double> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            const double median =
                sorted.size() % 2 ? sorted[sorted.size() / 2]
                                  : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
            std::printf("%-62s median %8.1f ms   rounds:", measure.c_str(), median);
            for (double v : values)
                std::printf(" %.1f", v);
            std::printf("\n");
        }
    }

private:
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

} // namespace

int main(int argc, char** argv) {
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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    figures.print();
    std::printf("keys per record: %zu bytes\n", RecordKeys::bytesPerRecord);
    return 0;
}
