// «Папка с записями…» and «Недавние папки»: the window leaves one folder's
// category files for another's, as a start with --folder enters it, and
// only after the operator's answer about unsaved records.
#include "CategoryLine.h"
#include "FolderChoice.h"
#include "FormFixture.h"
#include "RecoveryFile.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QSettings>
#include <gmock/gmock.h>

using ::testing::HasSubstr;

namespace {

// Gives each test a state folder and a second records folder of its own, and an empty list of
// recent folders, so that nothing from the user's settings or an earlier test shows up.
class Folders : public FormTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(state.isValid() && other.isValid());
        // The variable and the cleared list have to be in place before the base SetUp, so that
        // whatever it starts already uses them.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        QSettings().remove(FolderChoice::recentKey());
        FormTest::SetUp();
        // Taken after the base SetUp, as the folder the test begins in; tests compare with it
        // after a switch.
        start = QDir::currentPath();
    }
    void TearDown() override {
        // The base is taken down while the state folder is still set; the variable and the list
        // are cleared after it.
        FormTest::TearDown();
        qunsetenv("XDG_STATE_HOME");
        QSettings().remove(FolderChoice::recentKey());
    }

    QMenu* recentMenu() const { return form->findChild<QMenu*>("recentFolders"); }

    // The recent folders' menu as it opens: each entry's text, greyed ones
    // marked.
    QStringList recentEntries() const {
        QMenu* menu = recentMenu();
        EXPECT_NE(menu, nullptr);
        // Emitted by hand, so that the menu brings its entries up to date as it would on opening,
        // without being shown.
        emit menu->aboutToShow();
        QStringList entries;
        for (QAction* action : menu->actions())
            entries << action->text() + (action->isEnabled() ? "" : " (нет)");
        return entries;
    }

    // Adds one Delivery record through the window and leaves it unsaved, which is what makes a
    // folder switch ask.
    void addDeliveryRecord() {
        press("button12");
        typeRow({"45990", "12", "Белый", "Холодильник", "Атлант", "101", "1500", "990", "2"});
        press("button72");
        ASSERT_EQ(store.pendingCount(), 1u);
    }

    // These folders are deleted with the fixture object, after TearDown has run.
    QTemporaryDir state;
    QTemporaryDir other;
    QString start;
};

TEST_F(Folders, TheCommandsAreOnTheirShortcutAndInTheViewGridsMenu) {
    auto* choose = form->findChild<QAction*>("chooseFolder");
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->text(), "Папка с записями…");
    EXPECT_EQ(choose->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    EXPECT_TRUE(view()->actions().contains(choose));
    // A submenu is in a widget's action list through its menuAction, not as the menu itself.
    EXPECT_TRUE(view()->actions().contains(recentMenu()->menuAction()));
    EXPECT_EQ(recentMenu()->title(), "Недавние папки");

    // Ctrl+Shift+O asks for the folder; cancelled, nothing changes.
    bool asked = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        asked = dialog != nullptr;
        if (dialog)
            dialog->reject();
    });
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(asked);
    EXPECT_EQ(QDir::currentPath(), start);
}

TEST_F(Folders, TheWindowNamesItsFolderAndEntersAnother) {
    EXPECT_THAT(control("button7")->toolTip().toStdString(),
                HasSubstr(QDir::toNativeSeparators(start).toStdString()));
    writeFile(QDir(other.path()).filePath("Delivery.txt"), "1;2;c;n;m;3;4;5;6;\r\n");
    press("button1");
    form->switchFolder(other.path());
    waitUntilIdle();
    // The current path has symbolic links resolved, and a temporary folder may be reached through
    // one, hence canonicalPath.
    EXPECT_EQ(QDir::currentPath(), QDir(other.path()).canonicalPath());
    // The switch closes the shown category: its records belonged to the folder left behind.
    EXPECT_EQ(form->data, nullptr);
    EXPECT_EQ(totalRecords(), 0u);
    EXPECT_THAT(control("button7")->toolTip().toStdString(),
                HasSubstr(QDir::toNativeSeparators(other.path()).toStdString()));
    // The folder's own recovery file, as a start in it makes.
    ASSERT_NE(form->recoveryFile(), nullptr);
    // The recovery directory is derived from the records folder, so it has to change along with
    // it.
    EXPECT_EQ(form->recoveryFile()->directory(), recovery::folderDirectory(other.path()));
    // The load reads the new folder's files.
    writeCategoryFiles();
    writeFile("Delivery.txt", "1;2;c;n;m;3;4;5;6;\r\n");
    press("button7");
    EXPECT_EQ(store.size(0), 1u);
}

struct Answer {
    friend void PrintTo(const Answer& a, std::ostream* out) { *out << a.button; }
    // The text of the button pressed in the question about unsaved records.
    const char* button;
    bool switched;
    // Whether Delivery.txt in the folder left behind has received the record.
    bool savedInOldFolder;
};

class PendingRecords : public Folders, public ::testing::WithParamInterface<Answer> {};

TEST_P(PendingRecords, AreSavedKeptOrDroppedOnlyAfterTheAnswer) {
    const Answer& a = GetParam();
    writeCategoryFiles();
    addDeliveryRecord();
    dialogs.expectAndAnswer(QString::fromUtf8(a.button));
    form->switchFolder(other.path());
    waitUntilIdle();
    // After a save the switch runs from the event loop once the save's
    // command has ended: one pass of events starts it, then its load ends.
    QTest::qWait(0);
    waitUntilIdle();
    ASSERT_EQ(dialogs.seen().size(), 1);
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Несохранённых изменений: 1"));
    EXPECT_EQ(QDir::currentPath() == QDir(other.path()).canonicalPath(), a.switched);
    // Read by the full path in the starting folder, since the current folder may have changed. The
    // file starts empty, so any content means that the record was saved.
    EXPECT_EQ(readFile(QDir(start).filePath("Delivery.txt")).isEmpty(), !a.savedInOldFolder);
    // Saved or dropped, the record is no longer pending after a switch; a cancelled one keeps it,
    // and the window stays marked as modified.
    EXPECT_EQ(store.pendingCount(), a.switched ? 0u : 1u);
    EXPECT_EQ(form->isWindowModified(), !a.switched);
}

// Saving switches and writes the old folder's file, not saving switches without writing, and
// cancelling does neither.
INSTANTIATE_TEST_SUITE_P(Answers, PendingRecords,
                         ::testing::Values(Answer{"Сохранить", true, true},
                                           Answer{"Не сохранять", true, false},
                                           Answer{"Отмена", false, false}),
                         [](const auto& info) { return answerCaseName(info.param.button); });

TEST_F(Folders, TheLastFiveFoldersAreOfferedAndAMissingOneIsGreyedWithItsPath) {
    // Six folders for five places in the list, so the oldest have to drop out.
    QTemporaryDir folders[6];
    dialogs.expectAndAnswer("Продолжить");
    QString gone;
    {
        // Deleted at the end of the block: the folder is entered while it exists and is gone for
        // the later attempt.
        QTemporaryDir soonGone;
        gone = soonGone.path();
        form->switchFolder(gone);
    }
    // The folders are entered in the order 0 to 5, with the refused one tried after 3. The list
    // must read 5, 4, 3, 2, 1; had the refused folder been recorded, it would stand between 4 and
    // 3 and push 1 out, and entries[4] would be folder 2.
    for (QTemporaryDir& folder : folders) {
        form->switchFolder(folder.path());
        if (&folder == &folders[3])
            form->switchFolder(gone); // refused: it is gone
    }
    const QStringList entries = recentEntries();
    ASSERT_EQ(entries.size(), FolderChoice::remembered);
    EXPECT_EQ(entries[0], QDir::toNativeSeparators(QDir(folders[5].path()).absolutePath()));
    EXPECT_EQ(entries[4], QDir::toNativeSeparators(QDir(folders[1].path()).absolutePath()));
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Папки «"));

    // A folder from the list that has gone since: greyed, with its path.
    QSettings().setValue(FolderChoice::recentKey(),
                         QStringList{QDir(folders[5].path()).absolutePath(), gone});
    // The setting was changed directly, so this also shows that the menu reads it anew on opening.
    const QStringList withGone = recentEntries();
    ASSERT_EQ(withGone.size(), 2);
    // The " (нет)" is added by recentEntries() for a disabled entry; the menu's own text is the
    // bare path.
    EXPECT_EQ(withGone[1], QDir::toNativeSeparators(gone) + " (нет)");
    EXPECT_THAT(recentMenu()->actions()[1]->toolTip().toStdString(),
                HasSubstr(QDir::toNativeSeparators(gone).toStdString()));
    // A recent folder's entry enters it.
    recentMenu()->actions()[0]->trigger();
    waitUntilIdle();
    EXPECT_EQ(QDir::currentPath(), QDir(folders[5].path()).canonicalPath());
}

} // namespace
