// The output commands as the window runs them: a long copy or export is one
// of the window's background jobs, so the window is busy meanwhile (no load
// or save starts), progress shows and «Отмена» leaves no file; and while a
// load or save runs, every output command is refused with a message.
#include "FormFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <functional>

namespace {

// Every few milliseconds, hands the top-level widgets that are shown to
// `look`, until it is destroyed.
class Poller {
public:
    explicit Poller(std::function<void(QWidget*)> look) : look_(std::move(look)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible())
                    look_(widget);
            }
        });
        timer_.start(2);
    }

private:
    std::function<void(QWidget*)> look_;
    QTimer timer_;
};

class OutputJobs : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        // The export's last folder and the file dialog's history go to the
        // test's folder, not the user's settings.
        const QString settings = QDir::current().absoluteFilePath(QStringLiteral("settings"));
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, settings);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    void addDeliveries(int count) {
        for (int i = 0; i < count; ++i)
            store.deliv.push(Delivery(1000 + i, i % 7, "белый", "Холодильник «Север»", "Атлант",
                                      i % 50, 100 + i % 9, 500, 2));
    }

    // Ctrl+E on the grid, answering the file dialog with `name` in the
    // working directory. Returns once the export has started (or ended).
    void exportAs(const QString& name) {
        const QString path = QDir::current().absoluteFilePath(name);
        const Poller answer([&](QWidget* widget) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
                dialog->selectFile(path);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        // A progress dialog of an earlier job may have taken the focus.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        view()->setFocus();
        QTest::keyClick(view(), Qt::Key_E, Qt::ControlModifier);
    }

    // The status in full: the label itself may show a shorter wording that
    // fits its box.
    QString status() const { return control<QLabel>("label2")->toolTip(); }
};

TEST_F(OutputJobs, AFinishedExportWritesTheFileAndSaysSo) {
    addDeliveries(1500);
    press("button1");
    exportAs(QStringLiteral("Доставка.csv"));
    waitUntilIdle();
    const QByteArray bytes = readFile("Доставка.csv");
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << "a CSV with its byte-order mark";
    EXPECT_EQ(bytes.count('\n'), 1 + 1500);
    EXPECT_EQ(status(), QStringLiteral("Экспортировано записей: 1\u00a0500, файл «Доставка.csv»."));
}

// A copy of more cells than a few screens hold goes through the window's
// job too, and reaches the clipboard once it has ended.
TEST_F(OutputJobs, ALargeCopyIsTheWindowsJobAndFillsTheClipboardWhenDone) {
    addDeliveries(20000);
    press("button1");
    QApplication::clipboard()->clear();
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(form->isBusy()) << "the copy ran on the window's thread";
    waitUntilIdle();
    const QString text = QApplication::clipboard()->text();
    EXPECT_EQ(text.count(u'\n'), 1 + 20000);
    // The last record, as addDeliveries made it.
    const int last = 19999;
    const QString lastLine =
        QStringLiteral("%1\t%2\tбелый\tХолодильник «Север»\tАтлант\t%3\t%4\t500\t2\n")
            .arg(1000 + last)
            .arg(last % 7)
            .arg(last % 50)
            .arg(100 + last % 9);
    EXPECT_TRUE(text.endsWith(lastLine)) << text.right(200).toStdString();
    EXPECT_EQ(status(), QStringLiteral("Скопировано записей: 20\u00a0000."));
}

// Each format's export of many records, cancelled as soon as its progress
// shows: meanwhile the window is busy, and afterwards no file is left.
TEST_F(OutputJobs, ALongExportIsTheWindowsJobAndACancelLeavesNoFile) {
    addDeliveries(300000);
    press("button1");
    form->progressDelay = std::chrono::milliseconds(0);
    for (const QString& name : {QStringLiteral("Доставка.csv"), QStringLiteral("Доставка.xlsx")}) {
        SCOPED_TRACE(name.toStdString());
        const QStringList before = QDir().entryList(QDir::Files | QDir::Hidden);
        bool cancelled = false;
        bool busyMeanwhile = false;
        bool loadOffMeanwhile = false;
        QString title;
        const Poller cancel([&](QWidget* widget) {
            auto* dialog = qobject_cast<QProgressDialog*>(widget);
            if (!dialog || cancelled)
                return;
            title = dialog->windowTitle();
            busyMeanwhile = form->isBusy();
            loadOffMeanwhile = !control<QPushButton>("button7")->isEnabled() &&
                               !control<QPushButton>("button8")->isEnabled();
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("Отмена")) {
                    cancelled = true;
                    button->click();
                }
            }
        });
        exportAs(name);
        waitUntilIdle();
        ASSERT_TRUE(cancelled) << "no progress dialog with «Отмена» showed";
        EXPECT_EQ(title, QStringLiteral("Экспорт"));
        EXPECT_TRUE(busyMeanwhile);
        EXPECT_TRUE(loadOffMeanwhile);
        EXPECT_FALSE(QFile::exists(name));
        EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden), before)
            << "no temporary file left behind";
        EXPECT_EQ(status(), QStringLiteral("Экспорт: отменено."));
        EXPECT_TRUE(control<QPushButton>("button7")->isEnabled());
    }
}

TEST_F(OutputJobs, WhileALoadRunsEveryOutputCommandIsRefusedWithAMessage) {
    writeCategoryFiles();
    addDeliveries(10);
    press("button1");
    view()->setCurrentIndex(view()->model()->index(0, 0));
    HeldLock lock("Delivery.txt");
    ASSERT_TRUE(lock.locked());
    QTest::mouseClick(control<QPushButton>("button7"), Qt::LeftButton);
    ASSERT_TRUE(form->isBusy());

    // A dialog that an output opened would stop the test; it is closed at
    // once and remembered.
    QStringList opened;
    const Poller closer([&](QWidget* widget) {
        if (qobject_cast<QFileDialog*>(widget) || qobject_cast<QPrintPreviewDialog*>(widget) ||
            widget->objectName() == QStringLiteral("summaryWindow")) {
            opened << widget->metaObject()->className();
            widget->close();
        }
    });
    const QString refusal =
        QStringLiteral("Дождитесь окончания загрузки, сохранения или экспорта: до тех пор записи "
                       "нельзя копировать, экспортировать, печатать и сводить.");
    for (const Qt::Key key : {Qt::Key_C, Qt::Key_E, Qt::Key_P, Qt::Key_G}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        control<QLabel>("label2")->clear();
        QApplication::clipboard()->clear();
        view()->setFocus();
        QTest::keyClick(view(), key, Qt::ControlModifier);
        QCoreApplication::processEvents();
        EXPECT_EQ(status(), refusal);
        EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    }
    EXPECT_TRUE(opened.isEmpty()) << opened.join(u' ').toStdString();
    EXPECT_TRUE(form->isBusy()) << "the load still waits for the lock";

    lock.release();
    waitUntilIdle();
    // Once the load is done, the commands run again.
    view()->setFocus();
    view()->setCurrentIndex(view()->model()->index(0, 0));
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("Цена\n1000")));
}

} // namespace
