// The window's two dialogs: the failure dialog that every command's guard
// shows, with its two ways on, and the question when closing with records
// not yet saved.
#include "FormFixture.h"

#include <QFileInfo>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

class Dialogs : public FormTest {
protected:
    void addDeliveryRecord() {
        press("button12");
        typeRow({"45990", "12", "Белый", "Холодильник", "Атлант", "101", "1500", "990", "2"});
        press("button72");
        ASSERT_EQ(store.pendingCount(), 1u);
    }

    // Runs the application's event loop until something ends it, as main
    // does; a loop that nobody ends gives up after a few seconds with 99.
    static int runEventLoop() {
        QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
        return QApplication::exec();
    }
};

TEST_F(Dialogs, GoingOnAfterAFailureKeepsTheEventLoopAndTheWindowAsTheyWere) {
    press("button12");
    typeRow({"4.5"});
    dialogs.expectAndAnswer("Продолжить");
    QTimer::singleShot(0, [this] {
        press("button72");
        // Still running after the dialog: this next command works, and the
        // loop ends only where this test ends it.
        typeRow({"45990", "12", "Белый", "Холодильник", "Атлант", "101", "1500", "990", "2"});
        press("button72");
        QCoreApplication::exit(7);
    });
    EXPECT_EQ(runEventLoop(), 7);
    EXPECT_THAT(dialogs.seen().value(0).toStdString(), HasSubstr("«4.5»"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(store.deliv.size(), 1u);
}

TEST_F(Dialogs, QuittingAfterAFailureEndsTheEventLoopWithExitCodeZero) {
    dialogs.expectAndAnswer("Выйти");
    QTimer::singleShot(0, [this] { press("button72"); });
    EXPECT_EQ(runEventLoop(), 0);
    EXPECT_EQ(dialogs.seen().size(), 1);
}

TEST_F(Dialogs, TheFailureDialogWarnsThatQuittingLosesUnsavedRecords) {
    addDeliveryRecord();
    QFile::remove("Gift.txt");
    dialogs.expectAndAnswer("Продолжить");
    press("button7");
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Несохранённых записей: 1"));
}

TEST_F(Dialogs, ClosingWithNothingPendingAsksNothing) { EXPECT_TRUE(form->close()); }

TEST_F(Dialogs, CancellingTheCloseKeepsTheWindowAndTheRecords) {
    addDeliveryRecord();
    dialogs.expectAndAnswer("Отмена");
    EXPECT_FALSE(form->close());
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Несохранённых записей: 1"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(store.pendingCount(), 1u);
    EXPECT_FALSE(QFileInfo::exists("Delivery.txt"));
}

TEST_F(Dialogs, ClosingWithoutSavingWritesNothing) {
    addDeliveryRecord();
    dialogs.expectAndAnswer("Не сохранять");
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(QFileInfo::exists("Delivery.txt"));
}

TEST_F(Dialogs, SavingOnCloseWritesThePendingRecords) {
    addDeliveryRecord();
    dialogs.expectAndAnswer("Сохранить");
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(readFile("Delivery.txt"), "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n");
    EXPECT_EQ(store.pendingCount(), 0u);
}

TEST_F(Dialogs, AFailedSaveOnCloseKeepsTheWindowOpen) {
    ASSERT_TRUE(QDir().mkdir("Delivery.txt"));
    addDeliveryRecord();
    dialogs.expectAndAnswer("Сохранить");
    dialogs.expectAndAnswer("Продолжить");
    EXPECT_FALSE(closeWindow());
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Delivery.txt"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(store.pendingCount(), 1u);
}

} // namespace
