#include "BackgroundWork.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace {

// A progress dialog that stays until the work ends: «Отмена», Escape and the
// close button all only ask the work to stop.
class WorkProgressDialog : public QProgressDialog {
public:
    WorkProgressDialog(const ProgressTexts& texts, QWidget* parent)
        : QProgressDialog(texts.label, QString(), 0, steps, parent) {
        setWindowTitle(texts.title);
        // Not modal in Qt's sense: Qt would then drop a close request for
        // the window silently, while the busy window remembers it.
        setWindowModality(Qt::NonModal);
        setAutoReset(false);
        setAutoClose(false);
        setMinimumDuration(0);
        cancelButton_ = new QPushButton(QStringLiteral("Отмена"), this);
        cancelButton_->setObjectName(QStringLiteral("cancelButton"));
        setCancelButton(cancelButton_);
        // Left connected, the button would hide the dialog at once, and the
        // window would take input again while the work is still stopping.
        disconnect(this, &QProgressDialog::canceled, this, &QProgressDialog::cancel);
        connect(this, &QProgressDialog::canceled, this, [this] {
            setLabelText(QStringLiteral("Отмена…"));
            cancelButton_->setEnabled(false);
        });
    }

    void showShare(double share) {
        const int value = static_cast<int>(share * steps);
        if (value > this->value())
            setValue(value);
    }

    void reject() override { emit canceled(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        emit canceled();
    }

private:
    static constexpr int steps = 1000;
    QPushButton* cancelButton_ = nullptr;
};

// While a command runs, its window takes no input: every click, key,
// shortcut and wheel turn that reaches it is dropped, not deferred, so
// nothing is replayed once the command has ended. A close request is not
// input; the window remembers it (MyForm::closeEvent). The progress
// dialog, a window of its own, takes input as usual.
class BusyWindow : public QObject {
public:
    explicit BusyWindow(QWidget* window) : window_(window) {
        if (!window_)
            return;
        qApp->installEventFilter(this);
        window_->setCursor(Qt::BusyCursor);
    }
    ~BusyWindow() override {
        if (!window_)
            return;
        qApp->removeEventFilter(this);
        window_->unsetCursor();
    }
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        return isInput(event->type()) && belongsToWindow(receiver);
    }

private:
    static bool isInput(QEvent::Type type) {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

    bool belongsToWindow(QObject* receiver) const {
        if (auto* widget = qobject_cast<QWidget*>(receiver))
            return widget->window() == window_;
        if (auto* window = qobject_cast<QWindow*>(receiver))
            return window == window_->windowHandle();
        // A shortcut's event goes to the shortcut, not to a widget.
        if (auto* shortcut = qobject_cast<QShortcut*>(receiver)) {
            auto* owner = qobject_cast<QWidget*>(shortcut->parent());
            return owner && owner->window() == window_;
        }
        return false;
    }

    QPointer<QWidget> window_;
};

} // namespace

bool runWithProgress(QWidget* parent, const ProgressTexts& texts, std::chrono::milliseconds delay,
                     const std::function<void(const WorkControl&)>& work) {
    const BusyWindow busy(parent ? parent->window() : nullptr);
    // The worker's reports reach this thread as calls posted to `context`;
    // any still queued when it goes are dropped with it.
    QObject context;
    bool finished = false;
    bool stopAsked = false;
    QEventLoop waiting;
    std::unique_ptr<WorkProgressDialog> dialog;
    double share = 0; // the latest report, for a dialog that shows after it
    QString status;   // the latest waiting text, likewise
    std::exception_ptr failure;

    std::function<void()> showDialog;
    QTimer delayTimer;
    delayTimer.setSingleShot(true);
    QObject::connect(&delayTimer, &QTimer::timeout, &context, [&] { showDialog(); });

    // Declared after what it uses, so that however this function is left,
    // the worker is asked to stop and joined before any of it goes. When no
    // thread can be started this throws here, before anything waits for it.
    std::jthread worker([&](std::stop_token stop) {
        const auto post = [&context](auto call) {
            QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
        };
        const WorkControl control{[&](double reported) {
                                      post([&, reported] {
                                          share = reported;
                                          if (dialog)
                                              dialog->showShare(share);
                                      });
                                      return true;
                                  },
                                  std::move(stop),
                                  [&](const QString& text) {
                                      post([&, text] {
                                          status = text;
                                          // Waiting on another window is worth showing at once.
                                          if (!status.isEmpty())
                                              showDialog();
                                          if (dialog)
                                              dialog->setLabelText(status.isEmpty() ? texts.label
                                                                                    : status);
                                      });
                                  }};
        try {
            work(control);
        } catch (...) {
            failure = std::current_exception();
        }
        post([&] {
            finished = true;
            waiting.quit();
        });
    });

    showDialog = [&] {
        if (dialog || finished)
            return;
        dialog = std::make_unique<WorkProgressDialog>(texts, parent);
        QObject::connect(dialog.get(), &QProgressDialog::canceled, dialog.get(), [&] {
            stopAsked = true;
            worker.request_stop();
        });
        dialog->showShare(share);
        if (!status.isEmpty())
            dialog->setLabelText(status);
        dialog->show();
    };
    delayTimer.start(delay);

    // Every event is handled meanwhile, the operator's input too: what
    // reaches the busy window is dropped there, and nothing is held back to
    // be replayed once the work has ended.
    if (!finished)
        waiting.exec();
    if (!finished) {
        // The application is quitting (a signal, or «Выйти»): it ended
        // every event loop, this one too. The work need not finish.
        stopAsked = true;
        worker.request_stop();
    }
    worker.join();
    delayTimer.stop();
    dialog.reset();
    // Input that the window system had already queued for the window
    // reaches the filter now, while the window is still busy.
    if (finished)
        QCoreApplication::processEvents();
    if (failure)
        std::rethrow_exception(failure);
    return stopAsked;
}
