#include "DesktopIdentity.h"

#include <QGuiApplication>
#include <QIcon>

void applyDesktopIdentity() {
    // The icon is compiled in, so the window shows it even when the program
    // runs from the build tree, where no icon theme knows it.
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/ru.applianceshop.Records.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.applianceshop.Records"));
}
