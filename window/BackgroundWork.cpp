#include "BackgroundWork.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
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
        setWindowModality(Qt::WindowModal);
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

} // namespace

bool runWithProgress(QWidget* parent, const ProgressTexts& texts, std::chrono::milliseconds delay,
                     const std::function<void(const WorkControl&)>& work) {
    // The worker's reports reach this thread as calls posted to `context`;
    // any still queued when it goes are dropped with it.
    QObject context;
    bool finished = false;
    bool stopAsked = false;
    QEventLoop* waiting = nullptr;
    std::unique_ptr<WorkProgressDialog> dialog;
    double share = 0; // the latest report, for a dialog that shows after it
    std::exception_ptr failure;

    // Declared last, so that however this function is left, the worker is
    // asked to stop and joined before anything it uses goes.
    std::jthread worker([&](std::stop_token stop) {
        const WorkControl control{[&](double reported) {
                                      QMetaObject::invokeMethod(
                                          &context,
                                          [&, reported] {
                                              share = reported;
                                              if (dialog)
                                                  dialog->showShare(share);
                                          },
                                          Qt::QueuedConnection);
                                      return true;
                                  },
                                  std::move(stop),
                                  {}};
        try {
            work(control);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            &context,
            [&] {
                finished = true;
                if (waiting)
                    waiting->quit();
            },
            Qt::QueuedConnection);
    });

    // First the window only repaints: input waits until the work ends, as
    // it would for a command that ran on this thread, so a short command
    // looks like any other.
    QEventLoop quiet;
    waiting = &quiet;
    QTimer::singleShot(delay, &quiet, &QEventLoop::quit);
    if (!finished)
        quiet.exec(QEventLoop::ExcludeUserInputEvents);

    if (!finished) {
        dialog = std::make_unique<WorkProgressDialog>(texts, parent);
        QObject::connect(dialog.get(), &QProgressDialog::canceled, dialog.get(), [&] {
            stopAsked = true;
            worker.request_stop();
        });
        dialog->showShare(share);
        dialog->show();
        QEventLoop shown;
        waiting = &shown;
        if (!finished)
            shown.exec();
    }
    waiting = nullptr;
    worker.join();
    dialog.reset();
    if (failure)
        std::rethrow_exception(failure);
    return stopAsked;
}
