#include "QtTranslation.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// The standard buttons that Qt makes itself, as in the progress dialog or
// a file chooser, read in Russian like the rest of the window.
TEST(QtTranslation, StandardButtonsReadInRussian) {
    installQtRussianTranslation(*QCoreApplication::instance());
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(box.button(QDialogButtonBox::Save)->text(), QStringLiteral("Сохранить"));
}

} // namespace
