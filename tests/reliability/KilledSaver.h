#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A saver run as a child process to be killed at a chosen moment: it writes
// "S" to its standard output just before its save begins, and with --stay
// waits to be killed once it has saved, so that a kill timed after the save
// still lands. SaverMain.h is the saver's side.

struct KilledSaver {
    using Clock = std::chrono::steady_clock;
    pid_t pid = -1;            // negative when the saver never said it begins
    Clock::time_point started; // when it said so
};

// Starts `program` on the category files in `dir` and waits until it is
// about to save.
inline KilledSaver startSaver(const char* program, const QString& dir, bool stay) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const QByteArray path = QFile::encodeName(dir);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(program, program, path.constData(), stay ? "--stay" : nullptr,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char ready = 0;
    const bool ok = ::read(out[0], &ready, 1) == 1 && ready == 'S';
    ::close(out[0]);
    return {ok ? pid : -pid, KilledSaver::Clock::now()};
}

// Its exit status, once it has ended.
inline int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A save left alone: its exit status, and how long it took from the moment
// it said it begins; nothing when it never said so.
struct WholeSave {
    int status = 0;
    KilledSaver::Clock::duration took{};
};
inline std::optional<WholeSave> saveWhole(const char* program, const QString& dir) {
    const KilledSaver saver = startSaver(program, dir, false);
    if (saver.pid <= 0)
        return std::nullopt;
    const int status = waitFor(saver.pid);
    return WholeSave{status, KilledSaver::Clock::now() - saver.started};
}

// Starts `program` on `dir` with --stay, kills it `after` the moment it said
// its save begins, and returns its exit status once it has ended: the saver
// waits to be killed, so every kill lands however busy the machine is, and
// only where it lands varies. Nothing when the saver never said it begins.
inline std::optional<int> killSaverAfter(const char* program, const QString& dir,
                                         KilledSaver::Clock::duration after) {
    const KilledSaver saver = startSaver(program, dir, true);
    if (saver.pid <= 0)
        return std::nullopt;
    std::this_thread::sleep_until(saver.started + after);
    ::kill(saver.pid, SIGKILL);
    return waitFor(saver.pid);
}
