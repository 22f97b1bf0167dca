#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>

// What a command waits for, as data: the window words it for the operator.
struct WorkWait {
    enum class Kind {
        // Another window of the program, or another program, holds the lock
        // of `file`.
        FileLock,
    };
    Kind kind = Kind::FileLock;
    QString file; // its name, as the folder lists it: "Delivery.txt"
    // Who the folder's open-folder file says has the folder open: a guess,
    // known only while some window holds it; either may be empty.
    bool holderKnown = false;
    QString holderUser;
    QString holderHost;
};

// How a long load or save tells how far it got, and learns that the operator
// wants it to stop.
struct WorkControl {
    // Called on the thread that runs the command, every few tens of
    // milliseconds and once at the end, with the share of the work done: 0 to
    // 1, never decreasing. Returning false cancels the command.
    std::function<bool(double)> progress;
    // A stop requested from any thread cancels the command too.
    std::stop_token stop;
    // Called, from any of the command's threads, with what the command has
    // to wait for when the operator should know about it (another window
    // saving into the same files), and with nothing once it no longer
    // waits. May be empty.
    std::function<void(const std::optional<WorkWait>&)> status;
};

// Thrown by a command that was cancelled. A cancelled command has changed
// nothing: no record appended, no file replaced, no record marked saved.
class WorkCancelled : public std::runtime_error {
public:
    WorkCancelled() : std::runtime_error("Операция отменена.") {}
};

// The command's side of a WorkControl: passes on a rising share of the work
// no more often than the operator can see, and remembers a cancellation.
class ProgressMeter {
public:
    explicit ProgressMeter(const WorkControl& control) : control_(control) {}

    // Reports `share` (raised to the highest share reported so far) unless a
    // report went out a moment ago; `force` reports anyway. Returns false once
    // the command is cancelled.
    bool report(double share, bool force = false);
    bool cancelled() const { return cancelled_ || control_.stop.stop_requested(); }
    double reported() const { return reported_; }
    // Throws WorkCancelled when the command is cancelled.
    void throwIfCancelled() const;
    const WorkControl& control() const { return control_; }

private:
    const WorkControl& control_;
    double reported_ = 0;
    std::chrono::steady_clock::time_point last_{};
    bool cancelled_ = false;
};
