// Records added and not yet saved survive the end of a real window process
// by SIGTERM, SIGHUP, SIGINT and SIGKILL: the next start in the folder
// offers them, restores them exactly and pending again, a save then drops
// them from the recovery file, and declining keeps the file aside. Two
// windows on one folder keep apart.
#include "CategoryLine.h"
#include "EntryRecord.h"
#include "FormFixture.h"
#include "ProgramLife.h"
#include "RecoveryFile.h"
#include "TypedRecords.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

// A file that can't be opened reads as "<missing>", so a comparison can tell a lost file from an
// empty one, which reads as no bytes.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Each test gets its own category folder and state directory under one temporary root. The windows
// that get killed are separate processes started by startWindow, while the start that follows them
// runs in the test process through startAgain, so its dialogs, store and form can be inspected
// directly.
class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        folder = root.filePath("work");
        state = root.filePath("state");
        ASSERT_TRUE(QDir().mkpath(folder));
        previousState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state));
        previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(folder));
        // The names are relative, so the change of current folder above has to come first. Every
        // category begins as an existing file of zero bytes.
        for (const QString& name : defaultCategoryFileNames()) {
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    void TearDown() override {
        // A test that stopped at a failed ASSERT may leave its windows running; they are killed
        // and waited for here so that none outlives the temporary folder.
        for (auto& window : windows) {
            if (window->state() != QProcess::NotRunning) {
                window->kill();
                window->waitForFinished(10000);
            }
        }
        form.reset();
        QDir::setCurrent(previousFolder);
        qputenv("XDG_STATE_HOME", previousState);
    }

    // Starts a window process that types the test's records tagged `tag`
    // and returns once it says it is ready.
    QProcess& startWindow(const QString& tag) {
        // Held by pointer so that the returned reference stays valid when a second window makes
        // the vector grow.
        windows.push_back(std::make_unique<QProcess>());
        QProcess& window = *windows.back();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child gets the same state directory as this process, so that both work with the same
        // recovery files.
        environment.insert("XDG_STATE_HOME", state);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        window.setProcessEnvironment(environment);
        // Only standard error is passed through to the test's output; standard output stays
        // readable here for the "ready" and "quit" lines.
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.start(QStringLiteral(RECOVERY_WINDOW_PATH), {folder, tag});
        EXPECT_TRUE(window.waitForStarted(10000));
        // Output can arrive in pieces, so this waits until a whole line is there. It also ends
        // when 30 seconds bring nothing or the process exits, and the check below then fails.
        while (!window.canReadLine() && window.waitForReadyRead(30000)) {
        }
        // The window prints this after its last record is typed, and the 1 means that its form has
        // a recovery file.
        EXPECT_EQ(window.readLine(), "ready 1\n") << "the window did not get ready";
        return window;
    }

    QString recoveryDirectory() const { return recovery::folderDirectory(folder); }
    QStringList filesThere(const QString& pattern) const {
        return QDir(recoveryDirectory()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    // The next start of the program in the folder, in this process.
    DevicleForm::StartReport startAgain() {
        // The question comes up inside startRecovery, so a test must tell the dialog watcher its
        // answer before calling this. On a repeated call the new form is built before the old one
        // is destroyed, and both use the same store.
        form = std::make_unique<DevicleForm::MyForm>(store);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return DevicleForm::startRecovery(*form);
    }

    // The typed records of `tag`, category by category, in typing order.
    void expectPendingAsTyped(const Objects& pending, const QString& tag) {
        // Sorts the typed rows by category and keeps their order: the first and third records both
        // go to category 0, as its rows 0 and 1. Categories nobody typed into stay empty and must
        // have nothing pending.
        std::array<std::vector<std::vector<EntryCell>>, CategoryCount> typed;
        for (const TypedRecord& record : typedRecords(tag)) {
            std::vector<EntryCell> cells(record.cells.begin(), record.cells.end());
            typed[std::size_t(record.category)].push_back(cells);
        }
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            const auto& queue = pending.queue<Leaf>();
            const auto& want = typed[std::size_t(categoryIndex<Leaf>())];
            // A failed ASSERT leaves only this call of the lambda, so the remaining categories are
            // still compared.
            ASSERT_EQ(queue.pending().size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                const Leaf expected = entryRecord<Leaf>(want[i]);
                // pending() yields positions in the queue, not records, hence the double lookup.
                EXPECT_TRUE(sameFields(queue[queue.pending()[i]], expected))
                    << formatLine(queue[queue.pending()[i]]).toStdString();
            }
        });
    }

    // Finds a category's number by counting the types visited before it: the fourth one visited
    // gets 3. This relies on forEachCategory visiting in the order of the numbers used in
    // TypedRecord. A type that is not visited would give -1, which must not be used as an index.
    template <class Leaf> static int categoryIndex() {
        int index = -1;
        int k = 0;
        forEachCategory([&]<class Other>(std::type_identity<Other>) {
            if (std::is_same_v<Leaf, Other>)
                index = k;
            ++k;
        });
        return index;
    }

    // Members are destroyed in reverse order, so the folder declared first goes last, after the
    // processes and the form that use it.
    QTemporaryDir root;
    QString folder, state;
    QByteArray previousState;
    QString previousFolder;
    std::vector<std::unique_ptr<QProcess>> windows;
    // Declared before the form so that it outlives it; the tests read the form's records from
    // here.
    Objects store;
    DialogWatcher dialogs;
    std::unique_ptr<DevicleForm::MyForm> form;
};

struct Ending {
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    int signal;
    bool quitsByItself; // the event loop ends and main returns 0
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

// Recovery is already a gtest Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class RecoveryAfter : public Recovery, public ::testing::WithParamInterface<Ending> {};

TEST_P(RecoveryAfter, TheNextStartOffersTheRecordsAndRestoresThemExactly) {
    QProcess& window = startWindow("A");
    ASSERT_EQ(filesThere("*.pending").size(), 1);
    ASSERT_EQ(::kill(pid_t(window.processId()), GetParam().signal), 0);
    ASSERT_TRUE(window.waitForFinished(20000));
    if (GetParam().quitsByItself) {
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(window.exitCode(), 0);
        // startWindow has already consumed the "ready" line, so "quit" must be all that is left.
        EXPECT_EQ(window.readAll(), "quit\n") << "main's loop ended without a question";
    } else {
        EXPECT_EQ(window.exitStatus(), QProcess::CrashExit);
    }
    ASSERT_EQ(filesThere("*.pending").size(), 1) << "the recovery file outlived the window";

    // Has to be set before startAgain, which does not return until the question is answered.
    dialogs.expectAndAnswer("Восстановить");
    const DevicleForm::StartReport report = startAgain();
    EXPECT_EQ(dialogs.seen().value(0).section('\n', 0, 0),
              "Найдено несохранённых записей: 4 (последний запуск завершился аварийно). "
              "Восстановить?");
    // Two records of category 0 and one each of categories 3 and 5.
    EXPECT_EQ(report.offered, 4u);
    EXPECT_EQ(report.restored, 4u);
    expectPendingAsTyped(store, "A");
    EXPECT_TRUE(form->isWindowModified());
    // Now this window's own, and nobody else's.
    const QStringList files = filesThere("*");
    // The list is sorted by name, and a recovery file's name begins with the digits of a pid,
    // which sort before "folder.txt".
    EXPECT_EQ(files, (QStringList{form->recoveryFile()->path().section('/', -1), "folder.txt"}));
    EXPECT_EQ(form->recoveryFile()->read().entries.size(), 4u);

    // The save writes them and drops them from the recovery file.
    QTest::mouseClick(form->findChild<QPushButton*>("button8"), Qt::LeftButton);
    // qWaitFor keeps processing events while it waits, which the form needs to finish the save and
    // stop being busy.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isBusy(); }, 60000)) << "no end";
    EXPECT_EQ(store.pendingCount(), 0u);
    // Both records must be adjacent and in typing order. A Delivery line has a separator after its
    // last field, while the Repair line below has none.
    EXPECT_THAT(readBytes("Delivery.txt").toStdString(),
                HasSubstr("45990;12;Белый;Холодильник A;Атлант;101;1500;990;2;\r\n-7;0;Чёрный;"
                          "Плита A;Гефест;1;0;0;-1;\r\n"));
    EXPECT_EQ(readBytes("Repair.txt"), "2500;1;Серый;Утюг A;Tefal;3;Не греет;5;Низкая\r\n");
    EXPECT_TRUE(form->recoveryFile()->read().entries.empty());

    // A close with nothing pending leaves nothing behind.
    EXPECT_TRUE(form->close());
    EXPECT_EQ(filesThere("*"), QStringList{"folder.txt"});
}

// SIGKILL can't be caught, so that case passes only if the records were on disk before the process
// ended.
INSTANTIATE_TEST_SUITE_P(Endings, RecoveryAfter,
                         ::testing::Values(Ending{"SIGTERM", SIGTERM, true},
                                           Ending{"SIGHUP", SIGHUP, true},
                                           Ending{"SIGINT", SIGINT, true},
                                           Ending{"SIGKILL", SIGKILL, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recovery, AnAddedRecordCorrectedBeforeItsSaveIsKeptAsCorrected) {
    QProcess& window = startWindow("B");
    ASSERT_EQ(::kill(pid_t(window.processId()), SIGKILL), 0);
    ASSERT_TRUE(window.waitForFinished(20000));
    dialogs.expectAndAnswer("Восстановить");
    startAgain();
    ASSERT_EQ(store.pendingCount(), 4u);

    QTest::mouseClick(form->findChild<QPushButton*>("button1"), Qt::LeftButton);
    auto* view = form->findChild<QTableView*>("dataGridView1");
    ASSERT_NE(view, nullptr);
    // Column 3 counts from zero: it is the fourth cell, the one that holds the tag in every typed
    // record.
    ASSERT_TRUE(view->model()->setData(view->model()->index(0, 3), "Холодильник исправлен"));
    bool kept = false;
    for (const recovery::Entry& entry : form->recoveryFile()->read().entries)
        kept = kept || entry.line.contains("Холодильник исправлен");
    EXPECT_TRUE(kept) << "the recovery file still holds the record as first typed";
    // Still four: the correction replaces the record's entry instead of adding a fifth.
    EXPECT_EQ(form->recoveryFile()->read().entries.size(), 4u);
}

// A window that crashed while its batch went in, whose journal another
// account settled since (keeping the batch, leaving this account's recovery
// file as it was): the next start finds the batch in the category file by
// the checksum the recovery file kept, and offers only what is not there.
TEST_F(Recovery, ABatchThatReachedItsFileIsNotOfferedAgain) {
    // The old line is 20 bytes long, so the batch of two lines starts at offset 20 of
    // Delivery.txt.
    const QByteArray old = "1;1;c;n;m;1;1;1;1;\r\n";
    const QByteArray batch = "2;2;c;n;m;2;2;2;2;\r\n3;3;c;n;m;3;3;3;3;\r\n";
    QFile delivery("Delivery.txt");
    ASSERT_TRUE(delivery.open(QIODevice::WriteOnly));
    ASSERT_EQ(delivery.write(old + batch), old.size() + batch.size());
    delivery.close();
    const QString crashed = recoveryDirectory() + "/1-2-abcd1234.pending";
    // No window process has run in this test, so the directory has to be made before the file is
    // written.
    ASSERT_TRUE(QDir().mkpath(recoveryDirectory()));
    // Order matters here: the batch mark follows the two category 0 entries it covers. The
    // category 3 entry also precedes the mark but belongs to another file, and the last entry was
    // added after it. Of four entries, those two remain to be offered.
    recovery::replaceFile(crashed,
                          recovery::encode({0, "2;2;c;n;m;2;2;2;2;"}) +
                              recovery::encode({0, "3;3;c;n;m;3;3;3;3;"}) +
                              recovery::encode({3, "4;4;c;n;m;4;4;4;4;Пульт;"}) +
                              recovery::encode(recovery::batchOf(0, old.size(), batch, 2)) +
                              recovery::encode({0, "5;5;c;n;m;5;5;5;5;"}));

    dialogs.expectAndAnswer("Восстановить");
    const DevicleForm::StartReport report = startAgain();
    EXPECT_EQ(report.offered, 2u);
    EXPECT_EQ(report.restored, 2u);
    ASSERT_EQ(store.pendingCount(0), 1u);
    // Cost 5 shows that the entry after the mark is the one that came back, not one of the batch.
    EXPECT_EQ(store.deliv[store.deliv.pending()[0]].cost, 5);
    EXPECT_EQ(store.pendingCount(3), 1u);
    EXPECT_EQ(readBytes("Delivery.txt"), old + batch);
}

TEST_F(Recovery, DecliningKeepsTheFileAsideAndOffersItNoMore) {
    QProcess& window = startWindow("B");
    ::kill(pid_t(window.processId()), SIGKILL);
    ASSERT_TRUE(window.waitForFinished(20000));
    // Read before the next start, because declining moves the file to another name.
    const QByteArray bytes =
        readBytes(recoveryDirectory() + '/' + filesThere("*.pending").value(0));

    dialogs.expectAndAnswer("Не восстанавливать");
    const DevicleForm::StartReport report = startAgain();
    EXPECT_EQ(report.offered, 4u);
    EXPECT_EQ(report.restored, 0u);
    EXPECT_EQ(store.pendingCount(), 0u);
    const QStringList aside = filesThere("*.declined-*");
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readBytes(recoveryDirectory() + '/' + aside[0]), bytes) << "kept whole";
    EXPECT_TRUE(filesThere("*.pending").isEmpty());

    EXPECT_TRUE(form->close());
    startAgain(); // no question: the watcher fails the test on one
    EXPECT_EQ(store.pendingCount(), 0u);
}

// The second window keeps running while the first is killed and its records are restored here.
TEST_F(Recovery, TwoWindowsOnOneFolderKeepTheirOwnFilesAndARunningOnesIsLeftAlone) {
    QProcess& first = startWindow("A");
    QProcess& second = startWindow("B");
    QStringList files = filesThere("*.pending");
    ASSERT_EQ(files.size(), 2);
    for (const QString& name : files) {
        const recovery::Contents contents = recovery::readFile(recoveryDirectory() + '/' + name);
        ASSERT_EQ(contents.entries.size(), 4u);
        // Files are listed by name, not by order of start, so the first entry tells whose file
        // this is; the others must then carry the same tag.
        const bool ofFirst = contents.entries[0].line.contains("Холодильник A");
        for (const recovery::Entry& entry : contents.entries)
            EXPECT_TRUE(entry.line.contains(ofFirst ? " A;" : " B;")) << entry.line.toStdString();
    }
    // Each file is named first by its window's pid.
    const QString secondsFile = QString::number(second.processId());

    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(20000));
    QByteArray secondsBytes;
    for (const QString& name : files) {
        // The dash ends the pid, so that 123 does not match a file that begins with 1234.
        if (name.startsWith(secondsFile + '-'))
            secondsBytes = readBytes(recoveryDirectory() + '/' + name);
    }
    ASSERT_FALSE(secondsBytes.isEmpty());

    dialogs.expectAndAnswer("Восстановить");
    const DevicleForm::StartReport report = startAgain();
    // Four, not eight: the running window has four more in its own file.
    EXPECT_EQ(report.offered, 4u) << "only the records of the window that is gone";
    expectPendingAsTyped(store, "A");
    for (const QString& name : filesThere("*.pending")) {
        if (name.startsWith(secondsFile + '-')) {
            EXPECT_EQ(readBytes(recoveryDirectory() + '/' + name), secondsBytes);
        }
    }
    EXPECT_EQ(filesThere("*.pending").size(), 2) << "this window's and the running one's";

    ::kill(pid_t(second.processId()), SIGTERM);
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    // The restored records are still unsaved, so closing asks about them, unlike a close with
    // nothing pending.
    dialogs.expectAndAnswer("Не сохранять");
    EXPECT_TRUE(form->close());
}

} // namespace
