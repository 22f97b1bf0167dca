#include "BackgroundWork.h"

#include "NoticeMessages.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <utility>

// A progress dialog that stays until the work ends: «Отмена», Escape and the
// close button all only ask the work to stop.
class WorkProgressDialog : public QProgressDialog {
public:
    WorkProgressDialog(const ProgressTexts& texts, QWidget* parent)
        : QProgressDialog(texts.label, QString(), 0, steps, parent) {
        setWindowTitle(texts.title);
        // Not modal: the window stays usable for what does not depend on
        // the work (its commands are off meanwhile), and Qt would drop a
        // close request for a window under a modal dialog silently, while
        // the busy window remembers it.
        setWindowModality(Qt::NonModal);
        setAutoReset(false);
        setAutoClose(false);
        setMinimumDuration(0);
        cancelButton_ = new QPushButton(QStringLiteral("Отмена"), this);
        cancelButton_->setObjectName(QStringLiteral("cancelButton"));
        setCancelButton(cancelButton_);
        // Left connected, the button would hide the dialog at once, and the
        // window would look idle while the work is still stopping.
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

BackgroundJob::BackgroundJob(QWidget* parent, ProgressTexts texts, std::chrono::milliseconds delay,
                             Work work, Finish finish)
    : parent_(parent), texts_(std::move(texts)), finish_(std::move(finish)) {
    delayTimer_.setSingleShot(true);
    connect(&delayTimer_, &QTimer::timeout, this, &BackgroundJob::showDialog);
    // Quitting ends the event loop that would apply the result: the work
    // need not finish.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &BackgroundJob::cancel);
    // The worker's reports reach this thread as calls posted to the job;
    // the destructor waits for the worker, and any call still queued then
    // is dropped with the job.
    worker_ = std::jthread([this, work = std::move(work)](std::stop_token stop) {
        const auto post = [this](auto call) {
            QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
        };
        const WorkControl control{[&](double reported) {
                                      post([this, reported] { showShare(reported); });
                                      return true;
                                  },
                                  std::move(stop),
                                  [&](const std::optional<WorkWait>& wait) {
                                      // Worded here, on the worker's thread: the text is all the
                                      // dialog needs.
                                      const QString text =
                                          wait ? messages::waitingText(*wait) : QString();
                                      post([this, text] { showStatus(text); });
                                  }};
        try {
            work(control);
        } catch (...) {
            failure_ = std::current_exception();
        }
        post([this] { end(); });
    });
    delayTimer_.start(delay);
}

BackgroundJob::~BackgroundJob() {
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    delete dialog_;
}

void BackgroundJob::cancel() {
    if (!running_)
        return;
    stopAsked_ = true;
    worker_.request_stop();
}

void BackgroundJob::showDialog() {
    if (dialog_ || !running_)
        return;
    dialog_ = new WorkProgressDialog(texts_, parent_);
    connect(dialog_, &QProgressDialog::canceled, this, &BackgroundJob::cancel);
    dialog_->showShare(share_);
    if (!status_.isEmpty())
        dialog_->setLabelText(status_);
    dialog_->show();
}

void BackgroundJob::showShare(double share) {
    share_ = share;
    if (dialog_)
        dialog_->showShare(share_);
}

void BackgroundJob::showStatus(const QString& status) {
    status_ = status;
    // Waiting on another window is worth showing at once.
    if (!status_.isEmpty())
        showDialog();
    if (dialog_)
        dialog_->setLabelText(status_.isEmpty() ? texts_.label : status_);
}

void BackgroundJob::end() {
    // The worker has posted this as its last act; joining takes no time.
    worker_.join();
    running_ = false;
    delayTimer_.stop();
    delete dialog_;
    const JobOutcome outcome{stopAsked_, failure_};
    if (finish_)
        finish_(outcome);
    emit finished();
}
