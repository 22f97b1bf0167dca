#include "CommandGuard.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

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
