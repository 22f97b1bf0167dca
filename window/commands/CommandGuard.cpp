/*
 * Shows the dialogs that runGuarded turns failures into: a logged warning that offers to go on or
 * to quit, and a refused input that offers only to go on. Each box holds its caller in exec()
 * until the operator answers. Return and Esc both go on, so quitting takes a press on its own
 * button.
 */
#include "CommandGuard.h"
#include "FailureMessages.h"
#include "WindowLog.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

QString describeFailure(const std::exception& failure) { return messages::failureText(failure); }

void reportFailure(QWidget* parent, const QString& message, const QString& note,
                   const std::function<void()>& quit) {
    // The operator may dismiss it; the log keeps it for whoever asks later.
    qCWarning(windowLog).noquote()
        << QStringLiteral("command failed - %1%2")
               .arg(message, note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(note));
    QMessageBox box(QMessageBox::Warning, guard::title, message, QMessageBox::NoButton, parent);
    box.setInformativeText(note);
    QPushButton* goOn = box.addButton(guard::goOn, QMessageBox::AcceptRole);
    QPushButton* quitButton = box.addButton(guard::quit, QMessageBox::DestructiveRole);
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    box.exec();
    // Esc and the box's close button count as the escape button, so they return here too.
    if (box.clickedButton() != quitButton)
        return;
    // An empty std::function must be tested first: calling one throws std::bad_function_call.
    if (quit)
        quit();
    else
        QCoreApplication::exit(0);
}

void reportRefusal(QWidget* parent, const guard::TypingRefused& refusal) {
    QMessageBox box(QMessageBox::Warning, guard::refusedTitle, QString::fromUtf8(refusal.what()),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("refusedValue"));
    box.setInformativeText(refusal.hint());
    QPushButton* goOn = box.addButton(guard::goOn, QMessageBox::AcceptRole);
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    box.setAccessibleName(guard::refusedTitle);
    box.setAccessibleDescription(QString::fromUtf8(refusal.what()));
    box.exec();
}
