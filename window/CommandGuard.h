#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

// Every command of the window runs inside runGuarded, so that no failure
// ever reaches Qt's event loop. A failure is shown in a modal dialog with
// its own message; the operator either goes on ("Продолжить"), with the
// window and the data as the failure left them, or quits ("Выйти"), which
// ends the event loop with exit code 0, or, where the caller gives a way to
// quit of its own, does what that says (the window asks about its records
// first).

// The dialog's title and its two choices.
namespace guard {
inline const QString title = QStringLiteral("Ошибка");
inline const QString goOn = QStringLiteral("Продолжить");
inline const QString quit = QStringLiteral("Выйти");
} // namespace guard

// The failure's text for the operator: its own message, or a Russian one
// when the system ran out of memory or threads (whose own texts are English).
// A text with no Russian in it (a system's or a library's own) comes after a
// Russian sentence that says what it is.
QString describeFailure(const std::exception& failure);

// Shows the failure; `note` (may be empty) is shown beneath the message.
// «Выйти» calls `quit`, or ends the event loop with exit code 0 when it is empty.
void reportFailure(QWidget* parent, const QString& message, const QString& note,
                   const std::function<void()>& quit = {});

// Runs command(); true when it finished without a failure.
template <class Command, class Note>
bool runGuarded(QWidget* parent, Command&& command, Note&& noteOnFailure,
                const std::function<void()>& quit = {}) {
    try {
        command();
        return true;
    } catch (const std::exception& e) {
        reportFailure(parent, describeFailure(e), noteOnFailure(), quit);
    } catch (...) {
        reportFailure(parent, QStringLiteral("Неизвестная ошибка."), noteOnFailure(), quit);
    }
    return false;
}
