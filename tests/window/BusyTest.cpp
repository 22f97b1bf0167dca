// While a load or save runs, the window is busy: a click, a shortcut or a
// close that arrives meanwhile is never replayed after it. A second load
// or save is dropped; a close is carried out once the command has ended,
// with its usual question. The input comes as the window system delivers
// it, queued, not sent straight to a widget.
#include "BackgroundWork.h"
#include "FormFixture.h"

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

QByteArray deliveryLines(int count) {
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += QByteArray::number(i) + ";1;Белый;Холодильник;Атлант;101;1500;990;2;\r\n";
    return lines;
}

class Busy : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        writeCategoryFiles();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    QWindow* window() const { return form->windowHandle(); }

    // Queues a click on the button as the window system would.
    void queueClick(const char* buttonName) {
        auto* button = control<QPushButton>(buttonName);
        tabs()->setCurrentWidget(button->parentWidget());
        const QPointF local = button->mapTo(form.get(), button->rect().center());
        const QPointF global = form->mapToGlobal(local);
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
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QTest::qWait(10);
        }
    }

    QString status() const { return control<QLabel>("label2")->text(); }
};

TEST_F(Busy, ASecondClickOnLoadDuringALoadIsDroppedNotReplayed) {
    constexpr int lines = 20000;
    writeFile("Delivery.txt", deliveryLines(lines));
    queueClick("button7");
    queueClick("button7");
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
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_EQ(readFile("Delivery.txt").count('\n'), 5000);
    // A replayed save would have found nothing to save and said so.
    EXPECT_EQ(status(), "Сохранено записей: 5\u00a0000.");
}

TEST_F(Busy, ClicksOnTheWindowWhileItsProgressDialogShowsAreDropped) {
    std::atomic<bool> clicked = false;
    bool dialogShown = false;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        auto* dialog = form->findChild<QProgressDialog*>();
        if (!dialog || !dialog->isVisible() || clicked)
            return;
        dialogShown = true;
        // Straight to the widget, as the window system delivers a click.
        QTest::mouseClick(control<QPushButton>("button2"), Qt::LeftButton);
        QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
        clicked = true;
    });
    poke.start(2);
    runWithProgress(form.get(), {QStringLiteral("Проверка"), QStringLiteral("Идёт проверка…")}, 0ms,
                    [&](const WorkControl&) {
                        while (!clicked)
                            std::this_thread::sleep_for(1ms);
                    });
    poke.stop();
    settle();
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(form->data, nullptr) << "the category button did nothing, then or later";
    EXPECT_TRUE(status().isEmpty()) << "no load ran: " << status().toStdString();
}

struct CloseCase {
    const char* name;
    const char* command; // the button that starts it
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
    const QString waitingText = QStringLiteral("Файлы сохраняет другое окно программы…");
    QStringList labels;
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
    const auto waitUntil = [](auto done) {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
    };
    runWithProgress(form.get(), {QStringLiteral("Сохранение"), QStringLiteral("Запись…")}, 60s,
                    [&](const WorkControl& control) {
                        control.status(waitingText);
                        waitUntil([&] { return seen >= 1; });
                        control.status({});
                        waitUntil([&] { return seen >= 2; });
                    });
    EXPECT_EQ(labels, (QStringList{waitingText, "Запись…"}));
}

} // namespace
