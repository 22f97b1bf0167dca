// The window's two dialogs: the failure dialog that every command's guard
// shows, with its two ways on, and the question when closing with records
// not yet saved.
#include "CommandGuard.h"
#include "FormFixture.h"

#include <QFileInfo>
#include <QLabel>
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

// A value typed wrong is no fault of the program: its dialog offers to go
// on only, with Return and Esc; a failed command keeps both choices.
TEST_F(Dialogs, ARefusedValueOffersOnlyToGoOnAndAFailedCommandBothChoices) {
    press("button12");
    type(0, "4.5");
    dialogs.expectAndAnswer("<Return>");
    press("button72");
    type(0, "12a");
    dialogs.expectAndAnswer("<Escape>");
    press("button72");
    writeCategoryFiles();
    QFile::remove("Gift.txt");
    dialogs.expectAndAnswer("Продолжить");
    press("button7");
    ASSERT_EQ(dialogs.seenButtons().size(), 3u);
    const QStringList goOnOnly{"Продолжить (default) (escape)"};
    EXPECT_EQ(dialogs.seenButtons()[0], goOnOnly);
    EXPECT_EQ(dialogs.seenButtons()[1], goOnOnly);
    EXPECT_EQ(dialogs.seenButtons()[2], (QStringList{"Продолжить (default) (escape)", "Выйти"}));
    EXPECT_THAT(dialogs.seen()[0].toStdString(), HasSubstr("Цена: «4.5» — введите целое число"));
    EXPECT_THAT(dialogs.seen()[0].toStdString(), HasSubstr("Ячейка «Цена» строки ввода отмечена"));
    EXPECT_THAT(dialogs.seen()[1].toStdString(), HasSubstr("«12a»"));
    EXPECT_TRUE(form->isVisible());
}

TEST_F(Dialogs, AddingBeforeAnyCategoryOffersOnlyToGoOn) {
    dialogs.expectAndAnswer("Продолжить");
    press("button72");
    ASSERT_EQ(dialogs.seenButtons().size(), 1u);
    EXPECT_EQ(dialogs.seenButtons()[0], QStringList{"Продолжить (default) (escape)"});
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Сначала выберите категорию"));
}

TEST_F(Dialogs, QuittingAfterAFailureEndsTheEventLoopWithExitCodeZero) {
    writeCategoryFiles();
    QFile::remove("Gift.txt");
    dialogs.expectAndAnswer("Выйти");
    QTimer::singleShot(0, [this] { press("button7"); });
    EXPECT_EQ(runEventLoop(), 0);
    EXPECT_EQ(dialogs.seen().size(), 1);
}

TEST_F(Dialogs, TheFailureDialogWarnsThatQuittingLosesUnsavedRecords) {
    addDeliveryRecord();
    writeCategoryFiles();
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

// «Выйти» with records pending asks as the close does, and only the
// close prompt's answer ends the program.
struct QuitCase {
    friend void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.answer; }
    const char* answer;
    int exitCode; // 7: the loop went on until the test ended it
    bool savedToFile;
};

class QuitWithPending : public Dialogs, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitWithPending, GoesThroughTheClosePrompt) {
    const QuitCase& c = GetParam();
    addDeliveryRecord();
    writeCategoryFiles();
    dialogs.expectAndAnswer("Выйти");
    dialogs.expectAndAnswer(QString::fromUtf8(c.answer));
    QTimer::singleShot(0, [this] {
        // A failed load after the record was added offers «Выйти».
        QFile::remove("Gift.txt");
        press("button7");
        waitUntilIdle();
        QCoreApplication::processEvents();
        // A window that stays cannot be awaited: the loop is ended half a
        // second after the answer, by which time a quit would have come.
        QTimer::singleShot(500, [] { QCoreApplication::exit(7); });
    });
    EXPECT_EQ(runEventLoop(), c.exitCode);
    ASSERT_EQ(dialogs.seen().size(), 2);
    EXPECT_THAT(dialogs.seen()[1].toStdString(), HasSubstr("Несохранённых записей: 1"));
    EXPECT_EQ(readFile("Delivery.txt").isEmpty(), !c.savedToFile);
    EXPECT_EQ(form->isVisible(), c.exitCode == 7);
    EXPECT_EQ(store.pendingCount(), c.savedToFile ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, QuitWithPending,
                         ::testing::Values(QuitCase{"Отмена", 7, false},
                                           QuitCase{"Не сохранять", 0, false},
                                           QuitCase{"Сохранить", 0, true}),
                         [](const auto& info) { return answerCaseName(info.param.answer); });

TEST_F(Dialogs, QuittingWithNothingPendingAsksNothing) {
    press("button12");
    type(0, "4.5");
    writeCategoryFiles();
    QFile::remove("Gift.txt");
    // The row is only typed; it is mentioned, but the program still asks.
    dialogs.expectAndAnswer("Выйти");
    dialogs.expectAndAnswer("Не сохранять");
    QTimer::singleShot(0, [this] { press("button7"); });
    EXPECT_EQ(runEventLoop(), 0);
    EXPECT_THAT(dialogs.last().toStdString(),
                HasSubstr("В строке ввода осталась недобавленная запись"));
}

// The entry row the operator typed and never added.
class TypedRow : public Dialogs {};

TEST_F(TypedRow, CountsInTheClosePromptAlone) {
    press("button22");
    typeRow({"4990", "34"});
    dialogs.expectAndAnswer("Отмена");
    EXPECT_FALSE(form->close());
    EXPECT_THAT(dialogs.last().toStdString(),
                HasSubstr("В строке ввода осталась недобавленная запись."));
    EXPECT_EQ(entry()->item(0, 1)->text(), "34");
    dialogs.expectAndAnswer("Не сохранять");
    EXPECT_TRUE(form->close());
}

TEST_F(TypedRow, StillBeingEditedCountsToo) {
    press("button22");
    typeRow({"4990"}, /*leaveLastOpen=*/true);
    dialogs.expectAndAnswer("Отмена");
    EXPECT_FALSE(form->close());
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("недобавленная запись"));
}

TEST_F(TypedRow, IsNamedBesideThePendingRecordsAndAskedAboutOnce) {
    addDeliveryRecord();
    type(1, "13");
    dialogs.expectAndAnswer("Сохранить");
    EXPECT_TRUE(closeWindow());
    ASSERT_EQ(dialogs.seen().size(), 1);
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Несохранённых записей: 1"));
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("недобавленная запись"));
    EXPECT_EQ(readFile("Delivery.txt"), "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n");
}

TEST_F(TypedRow, TheRowJustAddedOrAnEmptyOneIsNoLoss) {
    press("button12");
    EXPECT_TRUE(form->close()); // empty
    form->show();
    addDeliveryRecord();
    writeCategoryFiles();
    press("button8");
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_TRUE(form->close()); // as added, and saved
    form->show();
    press("button42"); // a fresh row of another category, no question
    EXPECT_EQ(entry()->columnCount(), 10);
}

TEST_F(TypedRow, IsMentionedWhenASaveFindsNothingElse) {
    writeCategoryFiles();
    press("button12");
    typeRow({"45990", "12", "Белый", "Холодильник", "Атлант", "101", "1500", "990", "2"});
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    waitUntilIdle();
    EXPECT_THAT(control<QLabel>("label3")->text().toStdString(),
                HasSubstr("в строке ввода есть недобавленная запись"));
    for (const char* name : {"label2", "label3"}) {
        const std::string full = control<QLabel>(name)->toolTip().toStdString();
        EXPECT_THAT(full, HasSubstr("Новых записей для сохранения нет."));
        EXPECT_THAT(full, HasSubstr("В строке ввода осталась недобавленная запись."));
    }
    // The View tab's smaller box says it shorter, and in full in its tooltip.
    EXPECT_THAT(control<QLabel>("label2")->text().toStdString(), HasSubstr("добавлен"));
    EXPECT_THAT(control<QLabel>("label2")->toolTip().toStdString(),
                HasSubstr("В строке ввода осталась недобавленная запись."));
    EXPECT_TRUE(readFile("Delivery.txt").isEmpty());
    // Once added and saved, nothing is left to mention.
    press("button72");
    press("button8");
    press("button8");
    EXPECT_THAT(control<QLabel>("label3")->text().toStdString(),
                ::testing::Not(HasSubstr("недобавленная")));
}

struct CategorySwitch {
    friend void PrintTo(const CategorySwitch& c, std::ostream* out) { *out << c.answer; }
    const char* answer;
    bool cleared;
};

class SwitchingCategory : public TypedRow, public ::testing::WithParamInterface<CategorySwitch> {};

TEST_P(SwitchingCategory, AsksBeforeClearingATypedRow) {
    press("button12");
    typeRow({"45990", "12", "Белый"});
    dialogs.expectAndAnswer(QString::fromUtf8(GetParam().answer));
    press("button62");
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("недобавленная запись"));
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("«На ремонт»"));
    if (GetParam().cleared) {
        EXPECT_EQ(entry()->item(0, 2), nullptr);
        EXPECT_EQ(entry()->horizontalHeaderItem(8)->text(), "Сложность ремонта");
    } else {
        ASSERT_NE(entry()->item(0, 2), nullptr);
        EXPECT_EQ(entry()->item(0, 2)->text(), "Белый");
        EXPECT_EQ(entry()->horizontalHeaderItem(8)->text(), "Время доставки");
        // The add still takes the row as the grid's category.
        typeRow({"45990", "12", "Белый", "Холодильник", "Атлант", "101", "1500", "990", "2"});
        press("button72");
        EXPECT_EQ(store.size(0), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SwitchingCategory,
                         ::testing::Values(CategorySwitch{"Очистить", true},
                                           CategorySwitch{"Отмена", false}),
                         [](const auto& info) { return answerCaseName(info.param.answer); });

} // namespace
