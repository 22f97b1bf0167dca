#include "TextBridge.h"

#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

// The outputs' widgets need an application object; the records' narrow
// texts are UTF-8 whatever locale the tests run under, and settings go to
// a test location, never the operator's.
int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    textbridge::fixNarrowCodePage("UTF-8");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
