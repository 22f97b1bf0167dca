// The window at scale, driven as the operator drives it, offscreen: over a
// store of 1,000,000 Delivery records (sample files, see SampleFiles.h),
// how long a category button takes to list them and how much memory that
// adds, beside what Qt's own table view takes to list as many rows of a
// model that only counts them (TableViewAlone.h), scrolling to the end, a
// click on a caption sorting, the filter following a text, the load
// command again (a refresh of the files read), and the start-up
// (window-startup, started afresh in an empty directory each time).
//   window-benchmarks [RECORDS] [REPEATS]
// prints one line per figure: the median of REPEATS runs (default 5), the
// range, and the goal. Without QT_QPA_PLATFORM it runs offscreen.
//   window-benchmarks --first-load DIRECTORY
// times the operator's first step instead, in a fresh process as every tool
// of bench/compare.sh runs: the load command through the window, from the
// category files of DIRECTORY into the empty store until the window has
// painted them listed (the summary worded after that paint is not waited
// for); it prints compare-round's line of JSON (load_ms and records).
//   window-benchmarks --category-button RECORDS REPEATS
// times only the category button beside Qt's view alone, as above, and
// prints one line of JSON: the first press and the median of REPEATS
// presses again for each, and the memory each first listing added.
//   window-benchmarks --close-after-load DIRECTORY walk|exit
// loads DIRECTORY through the window, closes the window and then ends as
// the program does: `walk` destroys the store record by record first (the
// full teardown sanitizer builds keep), `exit` ends the process as the
// program does (endProcess). It prints the records, how long the walk took
// and, in nanoseconds of the system clock, when the window was told to
// close, from which the caller times the rest to the process's end.

#include "CategoryLoad.h"
#include "MyForm.h"
#include "ProcessEnd.h"
#include "ProgramLife.h"
#include "ResidentMemory.h"
#include "SampleFiles.h"
#include "TableViewAlone.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double mebibytesResident() { return residentMemory().total / (1024.0 * 1024.0); }

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the window does with the command's events: the model's signals, the
// layout, the paint. Each timed step ends with them.
void settle() { QApplication::processEvents(); }

double timed(const std::function<void()>& step) {
    const Clock::time_point start = Clock::now();
    step();
    settle();
    return millisecondsSince(start);
}

void report(const char* figure, std::vector<double> samples, const char* unit, const char* goal) {
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    std::printf("%-52s %10.1f %-4s (%.1f to %.1f, %zu runs)   goal: %s\n", figure, median, unit,
                samples.front(), samples.back(), samples.size(), goal);
    std::fflush(stdout);
}

// What Qt's own table view takes to list `rows` rows (TableViewAlone.h),
// each listing timed as the window's: the model set, then the events it
// caused (the layout, the first paint) handled.
struct TableViewListing {
    double firstMs = 0;
    double addedMiB = 0;         // by the first listing
    std::vector<double> againMs; // after an empty model, as a press of another category
};

TableViewListing listInTableViewAlone(int rows, QSize size, int repeats) {
    QTableView view;
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.resize(size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        throw std::runtime_error("the table view was never exposed");
    CountingModel empty(0), full(rows);
    view.setModel(&empty);
    settle();

    TableViewListing result;
    releaseFreedMemory();
    const double before = mebibytesResident();
    result.firstMs = timed([&] { view.setModel(&full); });
    result.addedMiB = mebibytesResident() - before;
    for (int i = 0; i < repeats; ++i) {
        timed([&] { view.setModel(&empty); });
        result.againMs.push_back(timed([&] { view.setModel(&full); }));
    }
    view.setModel(nullptr);
    return result;
}

class WindowBench {
public:
    WindowBench(Objects& store) : form_(store) {
        form_.show();
        if (!QTest::qWaitForWindowExposed(&form_))
            throw std::runtime_error("the window was never exposed");
        view_ = form_.findChild<QTableView*>(QStringLiteral("dataGridView1"));
        filter_ = form_.findChild<QLineEdit*>(QStringLiteral("textBox1"));
    }

    // A load or save runs as a job: the step ends once the window has
    // applied its result. The wait sleeps until the job's end arrives
    // rather than polling, which would add up to a poll's period.
    void press(const char* name) {
        form_.findChild<QPushButton*>(QString::fromLatin1(name))->click();
        QDeadlineTimer deadline(600000);
        QTimer wake; // so that the deadline is looked at now and then
        wake.start(1000);
        while (form_.isBusy()) {
            if (deadline.hasExpired())
                throw std::runtime_error("the command never ended");
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    void clickCaption(int column) {
        QHeaderView* header = view_->horizontalHeader();
        const QPoint middle(header->sectionViewportPosition(column) +
                                header->sectionSize(column) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
    }

    void filterBy(const QString& text) {
        filter_->setText(text);
        QTest::keyClick(filter_, Qt::Key_Return); // at once, not after the typing pause
    }

    int rows() const { return view_->model() ? view_->model()->rowCount() : 0; }
    QTableView* view() const { return view_; }
    DevicleForm::MyForm& form() { return form_; }

private:
    DevicleForm::MyForm form_;
    QTableView* view_ = nullptr;
    QLineEdit* filter_ = nullptr;
};

// Starts window-startup afresh in an empty directory and returns the
// milliseconds from just before the start to the window shown.
double startUpOnce(const QString& program) {
    QTemporaryDir empty;
    QProcess process;
    process.setWorkingDirectory(empty.path());
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    process.start(program, {});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        throw std::runtime_error("window-startup failed: " +
                                 process.readAllStandardError().toStdString());
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QRegularExpressionMatch shown =
        QRegularExpression(QStringLiteral("shown_monotonic_s=([0-9.]+)")).match(out);
    if (!shown.hasMatch())
        throw std::runtime_error("window-startup printed no time: " + out.toStdString());
    const double startSeconds = double(before.tv_sec) + double(before.tv_nsec) * 1e-9;
    return (shown.captured(1).toDouble() - startSeconds) * 1e3;
}

// When the window first finished painting with the grid listing records:
// the window's update request (the paint of every widget marked for it,
// and the flush) timed from the inside. What the command words after that
// paint (the summary) comes later, as the operator sees it.
class FirstPaintListed : public QObject {
public:
    FirstPaintListed(QWidget* window, const QTableView* grid) : grid_(grid) {
        window->installEventFilter(this);
    }
    std::optional<Clock::time_point> at() const { return at_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest || inside_ || at_ || !grid_->model() ||
            grid_->model()->rowCount() == 0)
            return false;
        inside_ = true;
        QCoreApplication::sendEvent(watched, event);
        inside_ = false;
        at_ = Clock::now();
        return true;
    }

private:
    const QTableView* grid_;
    bool inside_ = false;
    std::optional<Clock::time_point> at_;
};

// The category button over the store's `records` Delivery records: the
// first press (nothing shown before has left memory behind to reuse), then
// `repeats` presses after an empty category, each followed by a scroll to
// the end and back.
struct ButtonListing {
    double firstMs = 0;
    double addedMiB = 0; // by the first press
    std::vector<double> againMs;
    std::vector<double> scrollMs;
};

ButtonListing pressCategoryButton(WindowBench& bench, std::size_t records, int repeats) {
    ButtonListing result;
    releaseFreedMemory();
    const double before = mebibytesResident();
    result.firstMs = timed([&] { bench.press("button1"); });
    result.addedMiB = mebibytesResident() - before;
    if (bench.rows() != int(records))
        throw std::runtime_error("the view does not list the records");
    for (int i = 0; i < repeats; ++i) {
        timed([&] { bench.press("button2"); }); // an empty category in between
        result.againMs.push_back(timed([&] { bench.press("button1"); }));
        result.scrollMs.push_back(timed([&] { bench.view()->scrollToBottom(); }));
        timed([&] { bench.view()->scrollToTop(); });
    }
    return result;
}

// Qt's own view over as many rows, in the window's process and at its grid's
// size, with the window's grid emptied first.
TableViewListing listBesideTheWindow(WindowBench& bench, std::size_t records, int repeats) {
    bench.press("button2");
    settle();
    return listInTableViewAlone(int(records), bench.view()->size(), repeats);
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The category button beside Qt's view alone, and nothing else, for the
// comparison's rounds (bench/compare.py runs it in a fresh process each
// round, so that each round has a first press of its own): one line of
// JSON.
int categoryButton(std::size_t records, int repeats) {
    try {
        QTemporaryDir files;
        writeSampleFiles(files.path(), records, true);
        QDir::setCurrent(files.path());
        static Objects store; // like the program's, it outlives the window
        {
            LoadResult loaded = loadCategoryFiles(defaultCategoryFileNames());
            appendLoaded(store, std::move(loaded.records));
        }
        WindowBench bench(store);
        const ButtonListing button = pressCategoryButton(bench, records, repeats);
        const TableViewListing alone = listBesideTheWindow(bench, records, repeats);
        std::printf("{\"button_ms\": %.3f, \"button_again_ms\": %.3f, \"button_mib\": %.2f, "
                    "\"qt_view_ms\": %.3f, \"qt_view_again_ms\": %.3f, \"qt_view_mib\": %.2f}\n",
                    button.firstMs, median(button.againMs), button.addedMiB, alone.firstMs,
                    median(alone.againMs), alone.addedMiB);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window-benchmarks: %s\n", e.what());
        return 1;
    }
}

int firstLoad(const QString& directory) {
    try {
        QDir::setCurrent(directory);
        static Objects store;
        WindowBench bench(store);
        const FirstPaintListed painted(&bench.form(), bench.view());
        const Clock::time_point start = Clock::now();
        bench.press("button7");
        settle();
        if (!painted.at())
            throw std::runtime_error("the window never painted the records listed");
        const double load =
            std::chrono::duration<double, std::milli>(*painted.at() - start).count();
        std::printf("{\"load_ms\": %.3f, \"records\": %zu, \"sort_cost_ms\": null, "
                    "\"sort_name_ms\": null, \"filter_ms\": null, \"cost_sum\": null, "
                    "\"matches\": null, \"bytes_per_record\": null, \"sorted\": null}\n",
                    load, std::size_t(bench.rows()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window-benchmarks: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The window's close after a load as the program ends (app/main.cpp):
// the window closed (nothing pending, so no question), the window and Qt
// destroyed, then the process ended by endProcess, or with `walk` the store
// destroyed record by record first, as the full teardown does.
int closeAfterLoad(int argc, char* argv[], const QString& directory, bool walk) {
    try {
        QDir::setCurrent(directory);
        auto store = std::make_unique<Objects>();
        std::size_t records = 0;
        std::chrono::system_clock::time_point closed;
        {
            QApplication app(argc, argv);
            DevicleForm::reserveQtPoolThreads();
            WindowBench bench(*store);
            bench.press("button7");
            records = std::size_t(bench.rows());
            closed = std::chrono::system_clock::now();
            bench.form().close();
        }
        const Clock::time_point walkStart = Clock::now();
        if (walk)
            store.reset();
        const double teardown = walk ? millisecondsSince(walkStart) : 0.0;
        std::printf("{\"records\": %zu, \"teardown_ms\": %.3f, \"closed_ns\": %lld}\n", records,
                    teardown,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               closed.time_since_epoch())
                                               .count()));
        if (!walk)
            endProcess(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window-benchmarks: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setlocale(LC_ALL, "");
    if (argc == 4 && std::string(argv[1]) == "--close-after-load")
        return closeAfterLoad(argc, argv, QString::fromLocal8Bit(argv[2]),
                              std::string(argv[3]) == "walk");
    QApplication app(argc, argv);
    // The threads the program starts before it shows its window
    // (app/main.cpp), so that a command measured here meets them as the
    // operator's does.
    DevicleForm::reserveQtPoolThreads();
    if (argc == 3 && std::string(argv[1]) == "--first-load")
        return firstLoad(QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && std::string(argv[1]) == "--category-button")
        return categoryButton(std::strtoull(argv[2], nullptr, 10), std::max(1, std::atoi(argv[3])));
    const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const int repeats = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);

    try {
        QTemporaryDir files;
        writeSampleFiles(files.path(), records, true);
        QDir::setCurrent(files.path());
        std::printf("window at %zu Delivery records, %s, %d repeats\n", records,
                    qgetenv("QT_QPA_PLATFORM").constData(), repeats);

        static Objects store; // like the program's, it outlives the window
        {
            LoadResult loaded = loadCategoryFiles(defaultCategoryFileNames());
            appendLoaded(store, std::move(loaded.records));
        }
        WindowBench bench(store);

        const ButtonListing button = pressCategoryButton(bench, records, repeats);
        report("category button, first press (ms)", {button.firstMs}, "ms", "< 50 ms");
        report("  memory the listing added (MiB)", {button.addedMiB}, "MiB", "< 16 MiB");
        report("category button, again (ms)", button.againMs, "ms", "< 50 ms");
        report("scroll to the end (ms)", button.scrollMs, "ms", "as quick as the listing");

        // What any grid of Qt's takes to list as many rows: the floor of the
        // two figures above.
        const TableViewListing alone = listBesideTheWindow(bench, records, repeats);
        report("Qt's table view alone, first listing (ms)", {alone.firstMs}, "ms",
               "- (the floor of the first press)");
        report("  memory it added (MiB)", {alone.addedMiB}, "MiB", "- (8 bytes a row)");
        report("Qt's table view alone, again (ms)", alone.againMs, "ms", "- (the floor of again)");

        // Each pair of clicks sorts up, then down.
        struct Column {
            const char* name;
            int index;
        };
        for (const Column column :
             {Column{"integers, cost", 0}, Column{"texts, name", 3}, Column{"texts, colour", 2}}) {
            std::vector<double> up, down;
            for (int i = 0; i < repeats; ++i) {
                bench.press("button1");
                settle();
                up.push_back(timed([&] { bench.clickCaption(column.index); }));
                down.push_back(timed([&] { bench.clickCaption(column.index); }));
            }
            const std::string up_ = std::string("sort by ") + column.name + ", ascending (ms)";
            const std::string down_ = std::string("sort by ") + column.name + ", descending (ms)";
            report(up_.c_str(), up, "ms", "< 1000 ms");
            report(down_.c_str(), down, "ms", "< 1000 ms");
        }
        // What a sorted view keeps: the order of the rows.
        bench.press("button1");
        settle();
        releaseFreedMemory();
        const double unsorted = mebibytesResident();
        bench.clickCaption(3);
        settle();
        releaseFreedMemory();
        report("  memory the sort added (MiB)", {mebibytesResident() - unsorted}, "MiB",
               "- (8 bytes a record)");

        struct Filter {
            const char* what;
            QString text;
        };
        const Filter filters[] = {
            {"a word in many records", QStringLiteral("холод")},
            {"a brand, other case", QStringLiteral("АТЛАНТ")},
            {"digits", QStringLiteral("4599")},
            {"no record", QStringLiteral("нет такого")},
        };
        for (bool sorted : {false, true}) {
            for (const Filter& filter : filters) {
                std::vector<double> times;
                int shown = 0;
                for (int i = 0; i < repeats; ++i) {
                    bench.press("button1");
                    if (sorted)
                        bench.clickCaption(3);
                    settle();
                    times.push_back(timed([&] { bench.filterBy(filter.text); }));
                    shown = bench.rows();
                    bench.filterBy({});
                    settle();
                }
                const std::string figure = std::string("filter, ") + filter.what +
                                           (sorted ? ", sorted" : "") + " (" +
                                           std::to_string(shown) + " shown) (ms)";
                report(figure.c_str(), times, "ms", "< 300 ms");
            }
        }
        // Typing on: only the records listed so far are tested again.
        std::vector<double> narrowed;
        for (int i = 0; i < repeats; ++i) {
            bench.filterBy(QStringLiteral("холод"));
            settle();
            narrowed.push_back(timed([&] { bench.filterBy(QStringLiteral("холоди")); }));
            bench.filterBy({});
            settle();
        }
        report("filter, one letter more (5 letters, then 6) (ms)", narrowed, "ms", "< 300 ms");

        std::vector<double> clears;
        for (int i = 0; i < repeats; ++i) {
            bench.filterBy(QStringLiteral("холод"));
            settle();
            clears.push_back(timed([&] { bench.filterBy({}); }));
        }
        report("filter cleared (ms)", clears, "ms", "< 300 ms");

        // Corrections: a cell edited as the grid's editor commits it, an undo
        // from the window's action, 10,000 records spread over the million
        // removed and brought back (the store's operations, which the views
        // follow), and the save that rewrites the file for one edited line.
        {
            bench.press("button1");
            settle();
            QAbstractItemModel* model = bench.view()->model();
            auto* undo = bench.form().findChild<QAction*>(QStringLiteral("undoEdit"));
            std::vector<double> edits, undos;
            for (int i = 0; i < repeats; ++i) {
                const QModelIndex cell = model->index(int(records / 2) + i, 3);
                edits.push_back(timed([&] {
                    if (!model->setData(cell, QStringLiteral("Исправлено %1").arg(i)))
                        throw std::runtime_error("the edit was refused");
                }));
                undos.push_back(timed([&] { undo->trigger(); }));
            }
            report("edit one cell (ms)", edits, "ms", "< 50 ms");
            report("undo the edit (ms)", undos, "ms", "< 50 ms");

            std::vector<std::size_t> spread;
            for (std::size_t p = 0; p < records && spread.size() < 10000; p += records / 10000)
                spread.push_back(p);
            std::vector<double> removals, restores;
            for (int i = 0; i < repeats; ++i) {
                removals.push_back(timed([&] { store.removeRecords(0, spread); }));
                restores.push_back(timed([&] { store.restoreRecords(0, spread); }));
            }
            report("delete 10,000 records spread over all (ms)", removals, "ms", "< 50 ms");
            report("bring them back, as an undo does (ms)", restores, "ms", "< 50 ms");

            std::vector<double> saves;
            for (int i = 0; i < repeats; ++i) {
                if (!model->setData(model->index(int(records / 3), 3),
                                    QStringLiteral("Сохранено %1").arg(i)))
                    throw std::runtime_error("the edit was refused");
                saves.push_back(timed([&] { bench.press("button8"); }));
                if (store.changeCount() != 0)
                    throw std::runtime_error("the save left changes");
            }
            const std::string save =
                "save one edited line into the " + std::to_string(records) + "-line file (ms)";
            report(save.c_str(), saves, "ms", records <= 1000000 ? "< 1000 ms" : "-");
        }

        // The load command through the window, progress dialog and all, of
        // the files it has read: a refresh, which finds every line again and
        // lists each once.
        bench.press("button1");
        settle();
        const double load = timed([&] { bench.press("button7"); });
        if (bench.rows() != int(records))
            throw std::runtime_error("the load through the window did not list each line once");
        report("load command through the window, again: a refresh (ms)", {load}, "ms", "-");

        const QString startup =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("window-startup"));
        std::vector<double> starts;
        starts.reserve(std::size_t(repeats));
        for (int i = 0; i < repeats; ++i)
            starts.push_back(startUpOnce(startup));
        report("start-up, empty directory, to window shown (ms)", starts, "ms", "< 300 ms");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window-benchmarks: %s\n", e.what());
        return 1;
    }
    return 0;
}
