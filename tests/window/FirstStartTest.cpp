// A first start: a working folder without any category file, where the
// load offers to create the six files empty; and F1, which opens the
// operator's guide the package installs.
#include "FormFixture.h"
#include "Guide.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

using FirstStart = FormTest;

TEST_F(FirstStart, AFolderWithoutAnyCategoryFileOffersToCreateThemEmpty) {
    // The answer is queued first, since the offer opens while the load command is running.
    dialogs.expectAndAnswer("Создать");
    press("button7");
    ASSERT_EQ(dialogs.seen().size(), 1) << "a failure followed the offer";
    EXPECT_THAT(dialogs.last().toStdString(),
                HasSubstr(QStringLiteral("В папке «%1» нет файлов категорий. Создать пустые?")
                              .arg(QDir::toNativeSeparators(QDir::currentPath()))
                              .toStdString()));
    // Goes through the category numbers, so all the files are checked to exist and to be empty.
    for (int k = 0; k < CategoryCount; ++k) {
        const QFileInfo file(categoryFileName(k));
        EXPECT_TRUE(file.isFile()) << file.fileName().toStdString();
        EXPECT_EQ(file.size(), 0) << file.fileName().toStdString();
    }
    EXPECT_THAT(control<QLabel>("label3")->text().toStdString(), HasSubstr("Загружено записей: 0"));
    // A second load finds them and asks nothing.
    press("button7");
    // The count is still that of the first load, so the second one opened no dialog.
    EXPECT_EQ(dialogs.seen().size(), 1);
}

TEST_F(FirstStart, DecliningCreatesNothingAndLoadsNothing) {
    dialogs.expectAndAnswer("Отмена");
    press("button7");
    // Turning the offer down must not leave even a part of the files behind.
    for (int k = 0; k < CategoryCount; ++k)
        EXPECT_FALSE(QFileInfo::exists(categoryFileName(k)));
    EXPECT_EQ(control<QLabel>("label3")->text(), "Загрузка отменена.");
    EXPECT_THAT(control<QLabel>("label3")->toolTip().toStdString(),
                HasSubstr(QDir::toNativeSeparators(QDir::currentPath()).toStdString()));
}

// Only all six missing is a first start; one missing is a fault to report.
TEST_F(FirstStart, OneFileMissingIsReportedWithItsFullPath) {
    writeCategoryFiles();
    QFile::remove("Util.txt");
    dialogs.expectAndAnswer("Продолжить");
    // Five of the six files are present, so the load reports the absent one by its full path
    // instead of offering to create it.
    press("button7");
    EXPECT_THAT(dialogs.last().toStdString(),
                HasSubstr(QDir::current().absoluteFilePath("Util.txt").toStdString()));
    // The report must not create the file as a side effect.
    EXPECT_FALSE(QFileInfo::exists("Util.txt"));
}

// Takes the URLs the program asks the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Sends file: URLs to the slot named "open" instead of the desktop. The slot is found by name
    // through the meta-object, which is why the class needs Q_OBJECT and the .moc include at the
    // end.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The handler must be unregistered before the object goes, or a later openUrl would be
    // directed to a destroyed receiver.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(FirstStart, F1OpensTheFirstGuideThatIsThere) {
    writeFile("guide.html", "<html><body>Руководство</body></html>");
    // The first place does not exist, so the search has to go on to the second.
    form->guidePlaces = {QDir::current().absoluteFilePath("nowhere/user-guide.ru.html"),
                         QDir::current().absoluteFilePath("guide.html")};
    OpenedUrls opened;
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_F1);
    // Exactly one URL: the search stops at the guide it finds. Fatal, because the next line reads
    // the first element.
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QDir::current().absoluteFilePath("guide.html")));
}

TEST_F(FirstStart, F1WithoutAGuideSaysWhereItLooked) {
    const QString missing = QDir::current().absoluteFilePath("nowhere/user-guide.ru.html");
    form->guidePlaces = {missing};
    OpenedUrls opened;
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Queued before the key, because the message opens while the key press is being handled.
    dialogs.expectAndAnswer("Продолжить");
    QTest::keyClick(form.get(), Qt::Key_F1);
    // Nothing may be handed to the desktop when no guide was found.
    EXPECT_TRUE(opened.urls.isEmpty());
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Руководство оператора не найдено"));
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr(missing.toStdString()));
}

TEST(GuideLocations, LookBesideTheProgramFirstThenInTheSystem) {
    const QStringList places = guideLocations();
    ASSERT_GE(places.size(), 2);
    // cleanPath folds the "..": a program in /opt/app/bin looks in
    // /opt/app/share/doc/appliance-records first.
    EXPECT_EQ(places.first(),
              QDir::cleanPath(QCoreApplication::applicationDirPath() +
                              "/../share/doc/appliance-records/user-guide.ru.html"));
    EXPECT_EQ(places.last(), "/usr/share/doc/appliance-records/user-guide.ru.html");
}

} // namespace

#include "FirstStartTest.moc"
