// While a load or save runs, the window is busy: its commands and their
// shortcuts are off, so a click or a shortcut that arrives meanwhile is
// never replayed after it. A second load or save is dropped; a close is
// carried out once the command has ended, with its usual question. The
// input comes as the window system delivers it, queued, not sent straight
// to a widget.
#include "BackgroundWork.h"
#include "FormFixture.h"
#include "NoticeMessages.h"

#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <qpa/qwindowsysteminterface.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Async = QWindowSystemInterface::AsynchronousDelivery;

// Builds valid lines of category 0 whose first field is the line's index, so no two records are
// equal: a count of 2 gives lines starting with "0;1;" and "1;1;".
QByteArray deliveryLines(int count) {
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += QByteArray::number(i) + ";1;Белый;Холодильник;Атлант;101;1500;990;2;\r\n";
    return lines;
}

// The buttons that must be disabled while a job runs and enabled again after it. A new command
// button belongs here, or its state goes unchecked.
const char* const commandButtons[] = {"button1",  "button2",  "button3",  "button4",  "button5",
                                      "button6",  "button7",  "button8",  "button12", "button22",
                                      "button32", "button42", "button52", "button62", "button72"};

class Busy : public FormTest {
protected:
    // The base SetUp() comes first, since the steps after it use the form. The window must be
    // active because Qt triggers window shortcuts just in the active window.
    void SetUp() override {
        FormTest::SetUp();
        writeCategoryFiles();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    QWindow* window() const { return form->windowHandle(); }

    // Queues a click on the button as the window system would.
    void queueClick(const char* buttonName) {
        // The button's page is brought to the front before the position is computed, as a click at
        // that point reaches whatever is visible there. As a side effect the current tab changes.
        auto* button = control<QPushButton>(buttonName);
        tabs()->setCurrentWidget(button->parentWidget());
        const QPointF local = button->mapTo(form.get(), button->rect().center());
        const QPointF global = form->mapToGlobal(local);
        // The first button argument is the state after the event, the second the button that
        // caused it: left is held after the press and nothing after the release.
        QWindowSystemInterface::handleMouseEvent<Async>(window(), local, global, Qt::LeftButton,
                                                        Qt::LeftButton, QEvent::MouseButtonPress);
        QWindowSystemInterface::handleMouseEvent<Async>(window(), local, global, Qt::NoButton,
                                                        Qt::LeftButton, QEvent::MouseButtonRelease);
    }
    void queueKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWindowSystemInterface::handleKeyEvent<Async>(window(), QEvent::KeyPress, key, modifiers);
        QWindowSystemInterface::handleKeyEvent<Async>(window(), QEvent::KeyRelease, key, modifiers);
    }
    void queueClose() { QWindowSystemInterface::handleCloseEvent<Async>(window()); }

    // Handles events until nothing is queued and a moment has passed with
    // nothing new, so that anything replayed would have run.
    static void settle() {
        // Twenty rounds of at least 10 ms each, so a call takes 200 ms or more.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QTest::qWait(10);
        }
    }

    QString status() const { return control<QLabel>("label2")->text(); }

    // Clicks «Загрузить» and waits until the load, held by `lock`, shows
    // its dialog.
    void startHeldLoad() {
        // The caller must already hold the lock on the file. Otherwise the load could end before
        // its dialog was seen, and the wait below would run into its 60 seconds.
        tabs()->setCurrentWidget(control<QPushButton>("button7")->parentWidget());
        QTest::mouseClick(control<QPushButton>("button7"), Qt::LeftButton);
        ASSERT_TRUE(form->isBusy()) << "the click returned with the load still running";
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                auto* dialog = form->findChild<QProgressDialog*>();
                return dialog && dialog->isVisible();
            },
            60000));
    }
};

TEST_F(Busy, ASecondClickOnLoadDuringALoadIsDroppedNotReplayed) {
    constexpr int lines = 20000;
    writeFile("Delivery.txt", deliveryLines(lines));
    queueClick("button7");
    queueClick("button7");
    settle();
    waitUntilIdle();
    settle();
    EXPECT_EQ(store.deliv.size(), std::size_t(lines)) << "loaded once";
    EXPECT_THAT(status().toStdString(), ::testing::HasSubstr("Загружено записей: 20"));
}

TEST_F(Busy, ASecondCtrlSDuringASaveIsDroppedNotReplayed) {
    for (int i = 0; i < 5000; ++i)
        store.deliv.pushPending(Delivery(i, 1, "белый", "Холодильник", "Атлант", 1, 2, 3, 4));
    queueKey(Qt::Key_S, Qt::ControlModifier);
    queueKey(Qt::Key_S, Qt::ControlModifier);
    settle();
    waitUntilIdle();
    settle();
    EXPECT_EQ(store.pendingCount(), 0u);
    // A record's line ends in a single line feed, so 5000 of them mean that each record was
    // written once.
    EXPECT_EQ(readFile("Delivery.txt").count('\n'), 5000);
    // A replayed save would have found nothing to save and said so.
    EXPECT_EQ(status(), "Сохранено записей: 5\u00a0000.");
}

TEST_F(Busy, CommandsAndShortcutsAreOffWhileAJobRunsAndWhatCameMeanwhileIsDropped) {
    writeFile("Delivery.txt", deliveryLines(100));
    // The entry grid set up, with a whole row typed, for Ctrl+Enter.
    press("button12");
    typeRow({"45990", "12", "Белый", "Холодильник", "Атлант", "101", "1500", "990", "2"});
    // Taken before the load starts, so the load stays waiting and the input queued below surely
    // arrives while the window is busy.
    HeldLock lock("Delivery.txt");
    ASSERT_TRUE(lock.locked());
    startHeldLoad();
    for (const char* name : commandButtons)
        EXPECT_FALSE(control<QPushButton>(name)->isEnabled()) << name;

    queueClick("button2");
    queueClick("button8");
    queueKey(Qt::Key_O, Qt::ControlModifier);
    queueKey(Qt::Key_S, Qt::ControlModifier);
    // queueClick() has switched the tab to its button's page, so the entry page is shown again
    // before the grid gets the focus for Ctrl+Enter.
    tabs()->setCurrentWidget(entry()->parentWidget());
    entry()->setFocus();
    queueKey(Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(form->isBusy()) << "the load still waits for the lock";
    EXPECT_EQ(store.pendingCount(), 0u) << "Ctrl+Enter added a record during the load";

    lock.release();
    waitUntilIdle();
    settle();
    for (const char* name : commandButtons)
        EXPECT_TRUE(control<QPushButton>(name)->isEnabled()) << name;
    EXPECT_EQ(store.deliv.size(), 100u) << "loaded once";
    EXPECT_EQ(store.pendingCount(), 0u) << "the add was replayed";
    ASSERT_NE(form->data, nullptr);
    // button2 would have switched the view to category 1, so category 0 tells that its click was
    // dropped.
    EXPECT_EQ(form->data->category(), 0) << "the category button took effect";
    EXPECT_TRUE(status().startsWith("Загружено записей: 100.")) << "a save or load ran after it";
}

TEST_F(Busy, ACloseDuringAJobWaitsForItsEndThenAsksAsUsual) {
    writeFile("Delivery.txt", deliveryLines(100));
    // One record left unsaved gives the close something to ask about. The hundred loaded ones are
    // not pending, which is why the question counts 1.
    store.gif.pushPending(Gift(1, 2, "Белый", "Чайник", "Tefal", 3, 4, 5, 6, "Кружка"));
    HeldLock lock("Delivery.txt");
    ASSERT_TRUE(lock.locked());
    startHeldLoad();
    queueClose();
    settle();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(dialogs.seen().isEmpty()) << "asked before the load ended";

    // Arranged before the lock is released, because the question can come as soon as the load has
    // ended.
    dialogs.expectAndAnswer("Не сохранять");
    lock.release();
    waitUntilIdle();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isVisible(); }, 60000))
        << "the close was dropped";
    EXPECT_EQ(store.deliv.size(), 100u) << "the load was applied first";
    EXPECT_THAT(dialogs.last().toStdString(), ::testing::HasSubstr("Несохранённых записей: 1"));
}

struct CloseCase {
    const char* name;
    const char* command; // the button that starts it
    // Selects the checks: a load leaves the gift pending, so the close asks about it, while a save
    // writes it and the close must ask nothing.
    bool pendingAfter;   // records still pending when the command ends
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class CloseDuring : public Busy, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDuring, ACloseIsCarriedOutWhenTheCommandEnds) {
    constexpr int lines = 20000;
    writeFile("Delivery.txt", deliveryLines(lines));
    store.gif.pushPending(Gift(1, 2, "Белый", "Чайник", "Tefal", 3, 4, 5, 6, "Кружка"));
    if (GetParam().pendingAfter)
        dialogs.expectAndAnswer("Не сохранять");
    // The click and the close are queued with no events handled between them, so the close is
    // already waiting when the command starts.
    queueClick(GetParam().command);
    queueClose();
    for (int i = 0; i < 500 && form->isVisible(); ++i)
        settle();
    EXPECT_FALSE(form->isVisible()) << "the close was dropped";
    if (GetParam().pendingAfter) {
        EXPECT_EQ(store.deliv.size(), std::size_t(lines)) << "the load ended first";
        EXPECT_THAT(dialogs.last().toStdString(), ::testing::HasSubstr("Несохранённых записей: 1"));
    } else {
        EXPECT_EQ(store.pendingCount(), 0u);
        EXPECT_TRUE(readFile("Gift.txt").endsWith("Кружка;\r\n")) << "the save ended first";
        EXPECT_TRUE(dialogs.seen().isEmpty()) << "nothing left to ask about";
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, CloseDuring,
                         ::testing::Values(CloseCase{"Load", "button7", true},
                                           CloseCase{"Save", "button8", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A command that waits on another window says so in the dialog at once.
TEST_F(Busy, AWaitingTextShowsTheDialogAtOnceInItsLabel) {
    WorkWait wait;
    wait.file = QStringLiteral("Delivery.txt");
    const QString waitingText = messages::waitingText(wait);
    QStringList labels;
    // The timer's handler writes this on the window's thread while the job's function reads it,
    // hence the atomic. The label list itself is touched on the window's thread alone.
    std::atomic<int> seen = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = form->findChild<QProgressDialog*>();
        if (!dialog || !dialog->isVisible())
            return;
        if (labels.isEmpty() || labels.last() != dialog->labelText())
            labels << dialog->labelText();
        seen = int(labels.size());
    });
    watch.start(2);
    // Gives up after 20 seconds, so a label that never appears ends in a failed comparison instead
    // of a job that never finishes.
    const auto waitUntil = [](auto done) {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
    };
    // The job's function blocks until the timer has seen its label, which works because the event
    // loop keeps turning in the qWaitFor below. The waiting text raises the count to 1; clearing
    // the status brings back the job's own text, «Запись…», and raises it to 2.
    const BackgroundJob job(form.get(), {QStringLiteral("Сохранение"), QStringLiteral("Запись…")},
                            60s,
                            [&](const WorkControl& control) {
                                control.status(wait);
                                waitUntil([&] { return seen >= 1; });
                                control.status(std::nullopt);
                                waitUntil([&] { return seen >= 2; });
                            },
                            {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !job.isRunning(); }, 60000));
    EXPECT_EQ(labels, (QStringList{waitingText, "Запись…"}));
}

} // namespace
