#pragma once

#include "WorkControl.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

class QWidget;
class WorkProgressDialog;

// How the window runs a load or save that may take long: the work on a
// worker thread, started and left to run while the window's thread goes
// back to its event loop; what the work found is applied on the window's
// thread once it has ended. A short work shows nothing at all; a long one
// shows a progress dialog.

struct ProgressTexts {
    QString title; // the dialog's caption
    QString label; // what is being done, above the bar
};

// How a work ended, as the window's thread learns it.
struct JobOutcome {
    // The stop was asked (by the operator, or because the application is
    // quitting), which the work may have noticed (and thrown WorkCancelled)
    // or not.
    bool stopAsked = false;
    // What the work threw, if anything.
    std::exception_ptr failure;
};

// One work on its own thread. The constructor starts work(control) and
// returns at once (std::system_error when no thread can be started). Once
// the work has run for `delay`, or at once when it reports a wait through
// control.status, a progress dialog over `parent` shows the share done and
// the wait as the catalogue words it, with a button «Отмена» that asks the work to stop
// through control.stop. When the work has ended, on the thread that made
// the job: the dialog goes, finish(outcome) runs, then finished() is
// emitted. Neither may destroy the job; it may be destroyed any time after.
// Destroyed while the work runs (the window going as the program quits),
// it asks the work to stop and waits for it; finish is then not called.
class BackgroundJob : public QObject {
    Q_OBJECT
public:
    using Work = std::function<void(const WorkControl&)>;
    using Finish = std::function<void(const JobOutcome&)>;

    BackgroundJob(QWidget* parent, ProgressTexts texts, std::chrono::milliseconds delay, Work work,
                  Finish finish);
    ~BackgroundJob() override;
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Until finish has been called.
    bool isRunning() const { return running_; }
    // Asks the work to stop, as «Отмена» does.
    void cancel();

signals:
    void finished();

private:
    void showDialog();
    void showShare(double share);
    void showStatus(const QString& status);
    void end();

    QPointer<QWidget> parent_;
    ProgressTexts texts_;
    Finish finish_;
    QTimer delayTimer_;
    QPointer<WorkProgressDialog> dialog_;
    double share_ = 0; // the latest report, for a dialog that shows after it
    QString status_;   // the latest waiting text, likewise
    bool running_ = true;
    bool stopAsked_ = false;
    std::exception_ptr failure_; // set by the worker before its last report
    // Last, so that it is started once everything it reports to exists.
    std::jthread worker_;
};
