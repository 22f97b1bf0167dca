/*
 * Runs the work on a second thread while a nested event loop on the calling thread polls it with a
 * 50 ms timer. The worker passes its share and its end through atomics, a cancel travels back
 * through a stop source, and a thrown exception is kept until the thread is joined. The dialog is
 * touched only from the timer and after the loop, on the calling thread. An application-wide event
 * filter drops input for the parent's window for the whole call.
 */
#include "OutputProgress.h"

#include "WorkControl.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QShortcut>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <exception>
#include <thread>

namespace {

// Drops the input meant for one window while an output reads its records.
class InputBlock : public QObject {
public:
    explicit InputBlock(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~InputBlock() override { qApp->removeEventFilter(this); }
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

protected:
    // Returning true swallows the event before its target sees it. Paints, timers and the rest
    // pass, so the window still redraws.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Shortcut:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Close:
            return belongsToWindow(watched);
        default:
            return false;
        }
    }

private:
    // Shortcut events go to QShortcut or QAction objects, which are not widgets, so these are
    // judged by their parent. The progress dialog is a window of its own, so its cancel button
    // still works.
    bool belongsToWindow(QObject* object) const {
        if (!window_)
            return false;
        QWidget* widget = qobject_cast<QWidget*>(object);
        if (auto* shortcut = qobject_cast<QShortcut*>(object))
            widget = qobject_cast<QWidget*>(shortcut->parent());
        if (auto* action = qobject_cast<QAction*>(object))
            widget = qobject_cast<QWidget*>(action->parent());
        return widget && widget->window() == window_;
    }

    QPointer<QWidget> window_;
};

} // namespace

void runOutputWithProgress(QWidget* parent, const QString& title, const QString& label,
                           const std::function<void(const WorkControl&)>& work,
                           std::chrono::milliseconds delay) {
    std::stop_source stop;
    std::atomic<double> share{0};
    std::atomic<bool> ended{false};
    std::exception_ptr failure;
    QEventLoop loop;
    WorkControl control;
    control.stop = stop.get_token();
    // Called by the work on its own thread, hence the atomic; false tells the work that a stop was
    // requested.
    control.progress = [&](double done) {
        share = done;
        return !stop.stop_requested();
    };

    const InputBlock block(parent ? parent->window() : nullptr);
    QPointer<QProgressDialog> dialog;
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (ended) {
            loop.quit();
            return;
        }
        // Checked at each tick, so with a delay of 500 ms a job that ends after 300 ms never shows
        // a dialog.
        if (!dialog && clock.elapsed() >= delay.count()) {
            dialog = new QProgressDialog(label, QStringLiteral("Отмена"), 0, 1000, parent);
            dialog->setWindowTitle(title);
            dialog->setWindowModality(Qt::WindowModal);
            // Without these two the dialog would reset and hide on reaching 1000, while the work
            // may still be finishing.
            dialog->setAutoClose(false);
            dialog->setAutoReset(false);
            dialog->setMinimumDuration(0);
            QObject::connect(dialog, &QProgressDialog::canceled, dialog,
                             [&stop] { stop.request_stop(); });
            dialog->show();
        }
        if (dialog && dialog->wasCanceled())
            stop.request_stop();
        else if (dialog)
            dialog->setValue(int(share * 1000));
    });
    tick.start();
    {
        const std::jthread worker([&] {
            try {
                work(control);
            } catch (...) {
                // An exception leaving a thread's function would terminate the program, so it is
                // carried over to the caller.
                failure = std::current_exception();
            }
            // Set last, after any failure is stored, as the timer ends the loop on it. A cancelled
            // job also gets here only when the work itself returns or throws.
            ended = true;
        });
        // The block's end joins the worker, so the locals it refers to outlive it and the failure
        // can be read without a lock.
        loop.exec();
    }
    tick.stop();
    delete dialog;
    if (failure)
        std::rethrow_exception(failure);
}
