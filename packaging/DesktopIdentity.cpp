#include "DesktopIdentity.h"

#include "ProgramId.h"

#include <QGuiApplication>
#include <QIcon>
#include <QSettings>

namespace {

// Earlier versions kept the settings (recent folders, the window's size,
// the last export folder) under the executable's name; the first start
// under the program's id takes them over, so that none is lost.
void carryOverEarlierSettings() {
    QSettings now;
    if (!now.allKeys().isEmpty())
        return;
    const QSettings earlier(QStringLiteral("appliance-records"),
                            QCoreApplication::applicationName());
    for (const QString& key : earlier.allKeys())
        now.setValue(key, earlier.value(key));
}

} // namespace

void applyDesktopIdentity() {
    // The icon is compiled in, so the window shows it even when the program
    // runs from the build tree, where no icon theme knows it.
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(programIdText())));
    QGuiApplication::setDesktopFileName(programIdText());
    QCoreApplication::setOrganizationName(programIdText());
    carryOverEarlierSettings();
}
