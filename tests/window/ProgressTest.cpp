// Long loads and saves: their work runs off the window's thread, a progress
// dialog shows once they last, and its «Отмена» leaves the store and the
// files as they were.
#include "BackgroundWork.h"
#include "FormFixture.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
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
};

TEST_F(Progress, TheWorkRunsOnAnotherThreadWhileTheWindowsThreadHandlesEvents) {
    std::atomic<int> ticks = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] { ++ticks; });
    ticking.start(1);
    std::thread::id worker;
    bool sawTicks = false;
    const bool stopAsked = runWithProgress(form.get(), texts, 60s, [&](const WorkControl&) {
        worker = std::this_thread::get_id();
        sawTicks = waitFor([&] { return ticks >= 5; });
    });
    EXPECT_TRUE(sawTicks) << "the window's thread stood still while the work ran";
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_FALSE(stopAsked);
    EXPECT_EQ(progress.shown, 0) << "a work shorter than the delay shows no dialog";
}

TEST_F(Progress, AfterTheDelayADialogShowsTheShareAndItsCancelStopsTheWork) {
    progress.cancelWhen = [](const QProgressDialog& d) { return d.value() >= 250; };
    bool stopSeen = false;
    EXPECT_THROW(runWithProgress(form.get(), texts, 20ms,
                                 [&](const WorkControl& control) {
                                     control.progress(0.25);
                                     stopSeen =
                                         waitFor([&] { return control.stop.stop_requested(); });
                                     throw WorkCancelled();
                                 }),
                 WorkCancelled);
    EXPECT_TRUE(stopSeen);
    EXPECT_EQ(progress.shown, 1);
    EXPECT_EQ(progress.title, "Проверка");
    EXPECT_EQ(progress.label, "Идёт проверка…");
    EXPECT_EQ(progress.cancelCaption, "Отмена");
    EXPECT_TRUE(progress.overWindow);
    EXPECT_EQ(progress.valueWhenCancelled, 250);
    EXPECT_TRUE(form->findChildren<QProgressDialog*>().isEmpty()) << "the dialog is gone";
}

TEST_F(Progress, ACancelThatTheWorkDidNotNoticeIsStillReported) {
    progress.cancelWhen = [](const QProgressDialog&) { return true; };
    std::atomic<bool> cancelled = false;
    const bool stopAsked = runWithProgress(form.get(), texts, 0ms, [&](const WorkControl& control) {
        waitFor([&] { return control.stop.stop_requested(); });
        cancelled = true;
    });
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(stopAsked);
}

TEST_F(Progress, TheWorksFailureReachesTheCaller) {
    try {
        runWithProgress(form.get(), texts, 0ms,
                        [](const WorkControl&) { throw std::runtime_error("Диск полон"); });
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Диск полон");
    }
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
    press("button7");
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
    store.rep.pushPending(Repair(1, 1, "серый", "Утюг", "Tefal", 1, "Не греет", 2, "Низкая"));
    const QStringList filesBefore = QDir().entryList(QDir::Files);
    const QByteArray deliveryBefore = readFile("Delivery.txt");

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
    dialogs.expectAndAnswer("Сохранить");
    EXPECT_FALSE(form->close());
    ASSERT_TRUE(progress.cancelled);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(store.pendingCount(), longFileLines + 1u);
}

} // namespace
