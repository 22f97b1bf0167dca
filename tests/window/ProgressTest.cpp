// Long loads and saves: their work runs off the window's thread, a progress
// dialog shows once they last, and its «Отмена» leaves the store and the
// files as they were.
#include "BackgroundWork.h"
#include "FormFixture.h"
#include "ParallelJobs.h"
#include "ProgramLife.h"
#include "SaveJournal.h"
#include "ThreadPool.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Sees every progress dialog that opens, and presses its «Отмена» once
// `cancelWhen` holds for it (polled every few milliseconds).
class ProgressDialogWatcher : public QObject {
public:
    ProgressDialogWatcher() {
        qApp->installEventFilter(this);
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    ~ProgressDialogWatcher() override { qApp->removeEventFilter(this); }

    std::function<bool(const QProgressDialog&)> cancelWhen;

    int shown = 0;
    QString title, label, cancelCaption;
    // Shown as a window of its own over another (the busy window drops
    // input itself, so the dialog need not be modal to Qt).
    bool overWindow = false;
    int valueWhenCancelled = -1;
    bool cancelled = false;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QProgressDialog*>(object)) {
                ++shown;
                dialog_ = dialog;
                title = dialog->windowTitle();
                label = dialog->labelText();
                overWindow = dialog->isWindow() && dialog->parentWidget() != nullptr;
                const auto* button = dialog->findChild<QPushButton*>();
                cancelCaption = button ? button->text() : QString();
            }
        }
        return false;
    }

private:
    void poll() {
        if (!dialog_ || !dialog_->isVisible() || cancelled || !cancelWhen || !cancelWhen(*dialog_))
            return;
        auto* button = dialog_->findChild<QPushButton*>();
        if (!button)
            return;
        cancelled = true;
        valueWhenCancelled = dialog_->value();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QTimer timer_;
    QPointer<QProgressDialog> dialog_;
};

const ProgressTexts texts{QStringLiteral("Проверка"), QStringLiteral("Идёт проверка…")};

// Waits on the worker thread until `done`, or gives up after a while so
// that a broken window cannot hang the test.
template <class Done> bool waitFor(Done done) {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class Progress : public FormTest {
protected:
    ProgressDialogWatcher progress;

    // What the job's finish saw.
    struct Finished {
        JobOutcome outcome;
        std::thread::id thread;
        int calls = 0;
        bool dialogGone = false;
    };

    // Starts `work` as a job over the window and handles events until it
    // has ended.
    Finished runJob(std::chrono::milliseconds delay, BackgroundJob::Work work) {
        Finished seen;
        BackgroundJob job(form.get(), texts, delay, std::move(work), [&](const JobOutcome& o) {
            seen.outcome = o;
            seen.thread = std::this_thread::get_id();
            ++seen.calls;
            seen.dialogGone = form->findChildren<QProgressDialog*>().isEmpty();
        });
        EXPECT_TRUE(job.isRunning());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !job.isRunning(); }, 60000)) << "no end";
        EXPECT_EQ(seen.calls, 1);
        return seen;
    }
};

// The failure's message, or its absence.
std::string failureText(const JobOutcome& outcome) {
    if (!outcome.failure)
        return "none";
    try {
        std::rethrow_exception(outcome.failure);
    } catch (const std::exception& e) {
        return e.what();
    }
}

bool cancelledByWork(const JobOutcome& outcome) {
    try {
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
    } catch (const WorkCancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

TEST_F(Progress, TheJobStartsAndReturnsTheWorkRunningOnAnotherThread) {
    std::atomic<int> ticks = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] { ++ticks; });
    ticking.start(1);
    std::atomic<bool> constructed = false;
    std::thread::id worker;
    bool sawConstructed = false;
    bool sawTicks = false;
    Finished seen;
    {
        BackgroundJob job(
            form.get(), texts, 60s,
            [&](const WorkControl&) {
                worker = std::this_thread::get_id();
                // Only once the job's constructor has returned.
                sawConstructed = waitFor([&] { return constructed.load(); });
                sawTicks = waitFor([&] { return ticks >= 5; });
            },
            [&](const JobOutcome& o) {
                seen.outcome = o;
                seen.thread = std::this_thread::get_id();
                ++seen.calls;
            });
        constructed = true;
        QSignalSpy finished(&job, &BackgroundJob::finished);
        EXPECT_TRUE(finished.wait(60000));
        EXPECT_FALSE(job.isRunning());
    }
    EXPECT_TRUE(sawConstructed) << "the constructor waited for the work";
    EXPECT_TRUE(sawTicks) << "the window's thread stood still while the work ran";
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.thread, std::this_thread::get_id()) << "finish runs on the window's thread";
    EXPECT_FALSE(seen.outcome.stopAsked);
    EXPECT_EQ(failureText(seen.outcome), "none");
    EXPECT_EQ(progress.shown, 0) << "a work shorter than the delay shows no dialog";
}

TEST_F(Progress, AfterTheDelayADialogShowsTheShareAndItsCancelStopsTheWork) {
    progress.cancelWhen = [](const QProgressDialog& d) { return d.value() >= 250; };
    bool stopSeen = false;
    const Finished seen = runJob(20ms, [&](const WorkControl& control) {
        control.progress(0.25);
        stopSeen = waitFor([&] { return control.stop.stop_requested(); });
        throw WorkCancelled();
    });
    EXPECT_TRUE(stopSeen);
    EXPECT_TRUE(seen.outcome.stopAsked);
    EXPECT_TRUE(cancelledByWork(seen.outcome));
    EXPECT_EQ(progress.shown, 1);
    EXPECT_EQ(progress.title, "Проверка");
    EXPECT_EQ(progress.label, "Идёт проверка…");
    EXPECT_EQ(progress.cancelCaption, "Отмена");
    EXPECT_TRUE(progress.overWindow);
    EXPECT_EQ(progress.valueWhenCancelled, 250);
    EXPECT_TRUE(seen.dialogGone) << "the dialog is gone before the result is applied";
}

TEST_F(Progress, ACancelThatTheWorkDidNotNoticeIsStillReported) {
    progress.cancelWhen = [](const QProgressDialog&) { return true; };
    std::atomic<bool> cancelled = false;
    const Finished seen = runJob(0ms, [&](const WorkControl& control) {
        waitFor([&] { return control.stop.stop_requested(); });
        cancelled = true;
    });
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(seen.outcome.stopAsked);
    EXPECT_EQ(failureText(seen.outcome), "none");
}

// A work that runs jobs of its own on several threads: the first failure
// among them, or the operator's cancel, reaches the window's thread.
TEST_F(Progress, TheFirstFailureOfTheWorksThreadsReachesTheWindowsThread) {
    std::atomic<int> ran = 0;
    const Finished seen = runJob(60s, [&](const WorkControl& control) {
        ProgressMeter meter(control);
        runJobs(
            64, 4,
            [&](std::size_t i) {
                ++ran;
                if (i == 5)
                    throw std::runtime_error("Диск полон");
            },
            meter, 0, 1);
    });
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(failureText(seen.outcome), "Диск полон");
    EXPECT_FALSE(seen.outcome.stopAsked);
    EXPECT_GE(ran.load(), 6);
}

TEST_F(Progress, CancelStopsEveryThreadOfTheWork) {
    progress.cancelWhen = [](const QProgressDialog&) { return true; };
    std::atomic<int> started = 0;
    std::atomic<int> inside = 0;
    std::atomic<int> insideAfter = -1;
    const unsigned threads = std::min(4u, ThreadPool::shared().size());
    const Finished seen = runJob(0ms, [&](const WorkControl& control) {
        ProgressMeter meter(control);
        try {
            runJobs(
                1000, threads,
                [&](std::size_t) {
                    ++started;
                    ++inside;
                    // Each job lasts until the stop: every thread is busy
                    // when it comes.
                    waitFor([&] { return control.stop.stop_requested(); });
                    --inside;
                },
                meter, 0, 1);
        } catch (...) {
            insideAfter = inside.load();
            throw;
        }
    });
    EXPECT_TRUE(seen.outcome.stopAsked);
    EXPECT_TRUE(cancelledByWork(seen.outcome)) << failureText(seen.outcome);
    EXPECT_EQ(insideAfter.load(), 0) << "a job still ran when the work ended";
    EXPECT_GE(started.load(), 1);
    EXPECT_LE(started.load(), int(threads)) << "a job started after the stop";
}

TEST_F(Progress, AJobDestroyedWhileItsWorkRunsStopsTheWorkAndWaitsForIt) {
    std::atomic<bool> running = false;
    std::atomic<bool> ended = false;
    bool finished = false;
    auto job = std::make_unique<BackgroundJob>(
        form.get(), texts, 0ms,
        [&](const WorkControl& control) {
            running = true;
            waitFor([&] { return control.stop.stop_requested(); });
            ended = true;
        },
        [&](const JobOutcome&) { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.load(); }, 60000));
    job.reset();
    EXPECT_TRUE(ended) << "the work was still running";
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished) << "finish ran for a job that was gone";
    EXPECT_TRUE(form->findChildren<QProgressDialog*>().isEmpty());
}

// The window's load and save behind the dialog. A file of this many lines
// takes the load far longer than the watcher takes to press «Отмена».
constexpr int longFileLines = 200000;

QByteArray deliveryLines(int count) {
    QByteArray lines;
    lines.reserve(qsizetype(count) * 64);
    for (int i = 0; i < count; ++i)
        lines += QByteArray::number(i) + ";1;Белый;Холодильник;Атлант;101;1500;990;2;\r\n";
    return lines;
}

class LongCommands : public Progress {
protected:
    void SetUp() override {
        Progress::SetUp();
        writeCategoryFiles();
        // Something in the store already, loaded and added.
        store.deliv.push(Delivery(1, 1, "Серый", "Плита", "Гефест", 1, 1, 1, 1));
        store.gif.pushPending(Gift());
        press("button1");
    }

    QString status() const { return control<QLabel>("label2")->text(); }
};

TEST_F(LongCommands, AShortLoadShowsNoDialog) {
    writeFile("Delivery.txt", deliveryLines(10));
    press("button7");
    EXPECT_EQ(store.deliv.size(), 11u);
    EXPECT_EQ(progress.shown, 0);
}

TEST_F(LongCommands, ALongLoadShowsTheDialogAndThenListsTheRecords) {
    form->progressDelay = 0ms;
    writeFile("Delivery.txt", deliveryLines(longFileLines));
    press("button7");
    EXPECT_EQ(progress.shown, 1);
    EXPECT_EQ(progress.title, "Загрузка");
    EXPECT_EQ(progress.cancelCaption, "Отмена");
    EXPECT_EQ(store.deliv.size(), 1u + longFileLines);
    EXPECT_EQ(view()->model()->rowCount(), 1 + longFileLines);
    EXPECT_THAT(status().toStdString(), HasSubstr("Загружено записей: 200\u00a0000."));
}

TEST_F(LongCommands, CancellingALoadLeavesTheStoreAsItWas) {
    form->progressDelay = 0ms;
    progress.cancelWhen = [](const QProgressDialog&) { return true; };
    writeFile("Delivery.txt", deliveryLines(longFileLines));
    writeFile("Gift.txt", "1;2;Белый;Чайник;Tefal;3;4;Кружка;\r\n");
    // Another window saving holds the load at Gift.txt until «Отмена»
    // comes, however quick the parse is.
    HeldLock lock("Gift.txt");
    ASSERT_TRUE(lock.locked());
    press("button7");
    lock.release();
    ASSERT_TRUE(progress.cancelled);
    EXPECT_EQ(store.deliv.size(), 1u);
    EXPECT_EQ(store.gif.size(), 1u);
    EXPECT_EQ(totalRecords(), 2u);
    EXPECT_EQ(store.pendingCount(), 1u);
    EXPECT_EQ(view()->model()->rowCount(), 1);
    EXPECT_EQ(status(), "Загрузка отменена.");

    // The next load, left alone, loads everything.
    progress.cancelWhen = {};
    press("button7");
    EXPECT_EQ(store.deliv.size(), 1u + longFileLines);
    EXPECT_EQ(store.gif.size(), 2u);
}

TEST_F(LongCommands, CancellingASaveLeavesEveryFileAndEveryRecordPending) {
    form->progressDelay = 0ms;
    progress.cancelWhen = [](const QProgressDialog&) { return true; };
    QFile::remove("Repair.txt");
    writeFile("Delivery.txt", "5;1;Серый;Плита;Гефест;1;1;1;1;\r\n");
    for (int i = 0; i < longFileLines; ++i)
        store.deliv.pushPending(Delivery(i, 1, "белый", "Холодильник", "Атлант", 1, 2, 3, 4));
    // Through the store, which tells the window, as the add command does.
    store.pushPending(Repair(1, 1, "серый", "Утюг", "Tefal", 1, "Не греет", 2, "Низкая"));
    const QStringList filesBefore = QDir().entryList(QDir::Files);
    const QByteArray deliveryBefore = readFile("Delivery.txt");
    // Another window saving holds the save before its appends begin.
    HeldLock lock("Delivery.txt");
    ASSERT_TRUE(lock.locked());

    press("button8");
    ASSERT_TRUE(progress.cancelled);
    EXPECT_EQ(progress.title, "Сохранение");
    EXPECT_EQ(readFile("Delivery.txt"), deliveryBefore);
    EXPECT_FALSE(QFile::exists("Repair.txt"));
    EXPECT_EQ(QDir().entryList(QDir::Files), filesBefore) << "no temporary file left behind";
    EXPECT_EQ(store.pendingCount(0), std::size_t(longFileLines));
    EXPECT_EQ(store.pendingCount(), longFileLines + 2u);
    EXPECT_TRUE(form->isWindowModified());
    EXPECT_EQ(status(), "Сохранение отменено.");
}

TEST_F(LongCommands, CancellingTheSaveOnClosingKeepsTheWindowOpen) {
    form->progressDelay = 0ms;
    progress.cancelWhen = [](const QProgressDialog&) { return true; };
    for (int i = 0; i < longFileLines; ++i)
        store.deliv.pushPending(Delivery(i, 1, "белый", "Холодильник", "Атлант", 1, 2, 3, 4));
    HeldLock lock("Delivery.txt");
    ASSERT_TRUE(lock.locked());
    dialogs.expectAndAnswer("Сохранить");
    EXPECT_FALSE(closeWindow());
    ASSERT_TRUE(progress.cancelled);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(store.pendingCount(), longFileLines + 1u);
}

// The start settles what a save cut short left as a job of the shown
// window: waiting for a file that another window holds, it says so in its
// dialog, the window stays up and busy, and «Отмена» ends the wait with the
// journal left for a later load or save and the start going on.
TEST_F(Progress, TheStartsSettlingWaitsAsAJobOfTheShownWindowUntilCancelled) {
    writeCategoryFiles();
    writeFile("Delivery.txt", "1;1;c;n;m;1;1;1;1;\r\n");
    const QString delivery = QDir::current().absoluteFilePath(QStringLiteral("Delivery.txt"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(delivery).constData(), &info), 0);
    JournalEntry entry;
    entry.filePath = delivery;
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    entry.oldSize = info.st_size;
    entry.records = 1;
    entry.batch = "2;2;c;n;m;2;2;2;2;\r\n";
    const QString journal = writeJournal(delivery, entry);
    ASSERT_TRUE(QFile::exists(journal));
    HeldLock lock("Delivery.txt");
    ASSERT_TRUE(lock.locked());

    QString waitingText, statusMeanwhile;
    bool windowShown = false, windowBusy = false;
    progress.cancelWhen = [&](const QProgressDialog& dialog) {
        if (!dialog.labelText().contains(QStringLiteral("Delivery.txt")))
            return false;
        waitingText = dialog.labelText();
        windowShown = form->isVisible();
        windowBusy = form->isBusy();
        // A command asked for meanwhile is refused, never run over the
        // settling's job.
        for (QAction* action : form->findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("Экспорт…"))
                action->trigger();
        }
        statusMeanwhile = control<QLabel>("label2")->text();
        return true;
    };
    const DevicleForm::StartReport report = DevicleForm::startRecovery(*form);

    ASSERT_TRUE(progress.cancelled) << "no dialog said what the start waits for";
    EXPECT_EQ(progress.title, "Запуск");
    EXPECT_THAT(waitingText.toStdString(), HasSubstr("занят"));
    EXPECT_TRUE(windowShown);
    EXPECT_TRUE(windowBusy) << "the window's commands wait for the settling";
    EXPECT_THAT(statusMeanwhile.toStdString(), HasSubstr("Дождитесь"));
    EXPECT_THAT(report.settled.join(u'\n').toStdString(),
                HasSubstr("Завершение прерванных сохранений отменено"));
    EXPECT_EQ(readFile("Delivery.txt"), "1;1;c;n;m;1;1;1;1;\r\n") << "nothing settled unlocked";
    EXPECT_TRUE(QFile::exists(journal)) << "left for a later load or save";
    EXPECT_NE(form->recoveryFile(), nullptr) << "the start went on after the cancel";
    EXPECT_FALSE(form->isBusy());
}

} // namespace
