/*
 * Turns an exception into text for the operator and shows it in a modal box that offers to go on
 * or to quit. Exceptions are told apart by their dynamic type, and one of no special kind shows
 * its own what(), read as UTF-8.
 */
#include "CommandGuard.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <new>
#include <system_error>

QString describeFailure(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return QStringLiteral("Не хватило памяти, команда не выполнена.");
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        const std::error_code code = system->code();
        // std::thread reports a failed start with the first of these codes.
        if (code == std::errc::resource_unavailable_try_again ||
            code == std::errc::not_enough_memory)
            return QStringLiteral("Не хватило памяти или потоков системы, команда не выполнена.");
    }
    return QString::fromUtf8(failure.what());
}

void reportFailure(QWidget* parent, const QString& message, const QString& note) {
    QMessageBox box(QMessageBox::Warning, guard::title, message, QMessageBox::NoButton, parent);
    box.setInformativeText(note);
    QPushButton* goOn = box.addButton(guard::goOn, QMessageBox::AcceptRole);
    QPushButton* quit = box.addButton(guard::quit, QMessageBox::DestructiveRole);
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    box.exec();
    if (box.clickedButton() == quit)
        QCoreApplication::exit(0);
}
