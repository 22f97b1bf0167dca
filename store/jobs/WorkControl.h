#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <stop_token>

// How a long load or save tells how far it got, and learns that the operator
// wants it to stop.
struct WorkControl {
    // Called on the thread that runs the command, every few tens of
    // milliseconds and once at the end, with the share of the work done: 0 to
    // 1, never decreasing. Returning false cancels the command.
    std::function<bool(double)> progress;
    // A stop requested from any thread cancels the command too.
    std::stop_token stop;
    // Called, from any of the command's threads, with a short Russian text
    // when the command has to wait for something the operator should know
    // about (another window saving into the same files), and with an empty
    // text once it no longer waits. May be empty.
    std::function<void(const QString&)> status;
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
