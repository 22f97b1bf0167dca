// The name the program goes by, given once at start: its desktop entry,
// its icon and its settings all take the program's id, and the settings
// that earlier versions kept under the executable's name come along once.
#include "DesktopIdentity.h"
#include "ProgramId.h"

#include <QGuiApplication>
#include <QIcon>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class DesktopIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settingsFolder_.isValid());
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, settingsFolder_.path());
        QCoreApplication::setOrganizationName(QString());
    }

    // As an earlier version kept them, under the executable's name.
    static void keepEarlier(const QString& key, const QString& value) {
        QSettings(QStringLiteral("appliance-records"), QCoreApplication::applicationName())
            .setValue(key, value);
    }

    int argc_ = 1;
    char name_[18] = "appliance-records";
    char* argv_[1] = {name_};
    QGuiApplication app_{argc_, argv_};

private:
    QTemporaryDir settingsFolder_;
};

TEST_F(DesktopIdentity, NamesTheDesktopEntryIconAndSettingsAfterTheProgramsId) {
    applyDesktopIdentity();
    EXPECT_EQ(QGuiApplication::desktopFileName(), QString::fromLatin1(programId));
    EXPECT_EQ(QCoreApplication::organizationName(), QString::fromLatin1(programId));
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull()) << "the icon is compiled in";
    QSettings settings;
    EXPECT_TRUE(settings.fileName().contains(QStringLiteral("/ru.applianceshop.Records/")))
        << settings.fileName().toStdString();
}

TEST_F(DesktopIdentity, CarriesTheEarlierSettingsOverOnce) {
    keepEarlier(QStringLiteral("output/folder"), QStringLiteral("/srv/exports"));
    applyDesktopIdentity();
    EXPECT_EQ(QSettings().value(QStringLiteral("output/folder")).toString(),
              QStringLiteral("/srv/exports"));

    // Later starts keep what this version has set since.
    QSettings().setValue(QStringLiteral("output/folder"), QStringLiteral("/home/shop"));
    keepEarlier(QStringLiteral("output/folder"), QStringLiteral("/srv/other"));
    applyDesktopIdentity();
    EXPECT_EQ(QSettings().value(QStringLiteral("output/folder")).toString(),
              QStringLiteral("/home/shop"));
}

} // namespace
