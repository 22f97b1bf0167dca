#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace DevicleForm {

class MyForm;

// How the program starts and ends around its window; main calls these, and
// so do the test programs that stand in for it.

// SIGTERM, SIGHUP and SIGINT end the event loop (exit code 0) without any
// question, keeping the recovery file, so that the next start offers its
// records. The handler only writes to a pipe that the event loop watches.
void quitOnTerminationSignals(QCoreApplication& app);

// Starts the worker threads of Qt's own thread pool now and keeps them, so
// that painting never has to start one later: when the process is out of
// memory or threads, Qt would otherwise wait for ever on a thread that could
// not start. The program's own pool (ThreadPool::shared) starts here too.
void reserveQtPoolThreads();

// What the start found and did, for the operator and for tests.
struct StartReport {
    QStringList settled;      // Russian lines: saves cut short and settled
    std::size_t offered = 0;  // records of windows that ended without saving them
    std::size_t restored = 0; // of those, restored as pending
    QString setAsideAs;       // where declined records were kept
};

// Once the window is shown and its event loop runs: settles what saves cut
// short left in the working folder's category files (a cancellable job of
// the window, which waits for no lock without saying so), gives `form` its
// recovery file, and offers the records that windows in this folder left
// unsaved when they ended abnormally (asking over `form`). Returns when all
// is done, or at once when the program is ending meanwhile.
StartReport startRecovery(MyForm& form);

} // namespace DevicleForm
