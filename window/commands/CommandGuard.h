#pragma once

#include "FailureMessages.h"

#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>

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
// A value the operator typed and can put right: no fault of the program,
// so its dialog offers to go on only.
inline const QString refusedTitle = QStringLiteral("Проверьте ввод");

// What a command throws for a value it refuses: the message says what is
// wrong and what to type; `hint` (may be empty) where to put it right.
class TypingRefused : public std::runtime_error {
public:
    TypingRefused(const QString& message, QString hint)
        : std::runtime_error(message.toStdString()), hint_(std::move(hint)) {}
    const QString& hint() const { return hint_; }

private:
    QString hint_;
};
} // namespace guard

// The failure's text for the operator, by its type (messages::failureText).
QString describeFailure(const std::exception& failure);

// Shows the failure; `note` (may be empty) is shown beneath the message.
// «Выйти» calls `quit`, or ends the event loop with exit code 0 when it is empty.
void reportFailure(QWidget* parent, const QString& message, const QString& note,
                   const std::function<void()>& quit = {});

// Shows a refused value: its message and hint, and «Продолжить» alone,
// which Return and Esc press.
void reportRefusal(QWidget* parent, const guard::TypingRefused& refusal);

// Runs command(); true when it finished without a failure.
template <class Command, class Note>
bool runGuarded(QWidget* parent, Command&& command, Note&& noteOnFailure,
                const std::function<void()>& quit = {}) {
    try {
        command();
        return true;
    } catch (const guard::TypingRefused& refusal) {
        reportRefusal(parent, refusal);
    } catch (const std::exception& e) {
        reportFailure(parent, describeFailure(e), noteOnFailure(), quit);
    } catch (...) {
        reportFailure(parent, messages::unknownFailureText(), noteOnFailure(), quit);
    }
    return false;
}
