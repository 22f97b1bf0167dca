#include "TextBridge.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The widgets need an application object for the whole run, also when the
// test list is only being read at build time, without a display; the
// records' narrow texts are UTF-8 whatever locale the tests run under.
// The window's settings (an option, its geometry, an export's folder) go
// to a folder of the run's own, never the user's.
int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    textbridge::fixNarrowCodePage("UTF-8");
    QApplication app(argc, argv);
    const QTemporaryDir settings;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
