#pragma once

#include "CategoryFiles.h"
#include "CategoryRefresh.h"
#include "CategoryTableModel.h"
#include "EntryRecord.h"
#include "FileStorage.h"
#include "FontScale.h"
#include "Guide.h"
#include "LoadDetails.h"
#include "Objects.h"

#include <QStringList>
#include <QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BackgroundJob;
class CellDelegate;
class QLabel;
class QShortcut;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QAction;
class RecordEditing;
class QTableWidget;
class QTimer;
class WindowFit;
class FolderChoice;
class FolderPresence;
class WrappingHeaderView;
struct JobOutcome;
struct OutputJob;
struct OutputHost;
struct SaveSummary;
struct ProgressTexts;
struct SettledJournal;

namespace recovery {
class RecoveryFile;
struct Entry;
} // namespace recovery

namespace DevicleForm {

// The program's one window. The View tab ("Просмотр") lists a category's
// records, sorted by a click on a caption and filtered by a text, and loads
// and saves the category files; the Add tab ("Добавление") takes new
// records through a one-row entry grid. Every control carries its member
// name as its objectName. Each command runs inside one guard
// (CommandGuard.h), so a failure reaches the operator as a dialog and never
// Qt's event loop. A load or save runs as a job (BackgroundWork.h): its
// work on another thread, behind a progress dialog when it lasts, while
// the window's thread goes on handling events; the window applies what the
// job found once it has ended. Until then the window is busy: its commands
// and their shortcuts are off (a load or save asked for meanwhile is
// dropped, never carried out later), and a close asked for meanwhile is
// carried out once the job has ended, with its usual question.
//
// With a recovery file (useRecoveryFile), every record the add command
// accepts is also on the disk at once, and each save drops what it wrote,
// so that a crash loses no record (RecoveryFile.h).
class MyForm : public QWidget {
    Q_OBJECT
public:
    // The window works on `store`; the program passes its process-wide
    // store, tests their own.
    explicit MyForm(Objects& store = processStore(), QWidget* parent = nullptr);
    ~MyForm() override;

    // The model the view grid shows: the records of the category last
    // chosen on the View tab, read from the store. None until then; each
    // View-tab category button replaces it.
    std::shared_ptr<CategoryTableModel> data;
    // The category files, by category index, relative to the working directory.
    CategoryFileNames filenames;
    // The category chosen last on either tab.
    int32_t currentobj = 0;
    // How long a load or save runs before its progress dialog shows; a
    // shorter command shows none. Tests shorten it to see the dialog.
    std::chrono::milliseconds progressDelay{500};
    // Where F1 looks for the operator's guide (Guide.h); tests give their own.
    QStringList guidePlaces = guideLocations();

    // Fills the store's prototype grid with one default record per category,
    // category k at row k / 3, column k % 3. Nothing in the program calls it.
    void init();

    // From now on the window keeps its pending records in `file` too.
    void useRecoveryFile(std::unique_ptr<recovery::RecoveryFile> file);
    const recovery::RecoveryFile* recoveryFile() const { return recovery.get(); }
    // Makes the records of another window's recovery file pending here, in
    // order, after those already pending; they go to this window's recovery
    // file first, so a failure adds nothing.
    void restorePending(const std::vector<recovery::Entry>& entries);
    // Shows what the start did (settled saves, restored records) as the
    // outcome of the last command.
    void showStartNotes(const QStringList& notes);
    // Settles what saves cut short left in the category files as a job of
    // the window (its progress and «Отмена» after a moment, or at once when
    // it waits for a lock), then calls then(settled, cancelled).
    void settleAtStart(
        std::function<void(const std::vector<SettledJournal>& settled, bool cancelled)> then);

    // A command runs: a load or save job until its result is applied, or a
    // command on the window's thread until it returns.
    bool isBusy() const { return commandRunning; }

    // Works on the category files of `folder` from now on, as a start with
    // --folder does: after asking about unsaved changes as a close does
    // («Сохранить» switches once the save has succeeded), the records of
    // the old folder go, the working directory becomes `folder`, its
    // presence lock is taken, what saves cut short there is settled and its
    // recovery files offered. As one of the window's commands, never while
    // another runs.
    void switchFolder(const QString& folder);
    // The start folder's presence lock, held until the window leaves it.
    void holdFolderPresence(std::unique_ptr<FolderPresence> presence);
    // Works on `storage` from now on (a database) instead of the category
    // files of the working folder: the records shown so far go with their
    // view and undo steps (the caller has them saved first), and the
    // tooltips name the new place. «Папка с записями…» goes back to files.
    void useStorage(std::unique_ptr<RecordStorage> storage);
    RecordStorage& currentStorage() { return storage(); }
    // The window's way to run a command of its own from outside (the
    // database's import and export), as the output commands do.
    OutputHost commandHost();

signals:
    // A command has ended and the window takes commands again.
    void commandFinished();

protected:
    // Asks whether to save when records added since the last save would be
    // lost; «Сохранить» starts the save, and the window closes once it has
    // succeeded. During a load or save the close is remembered and asked
    // for once the command has ended.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void button1_Click();
    void button2_Click();
    void button3_Click();
    void button4_Click();
    void button5_Click();
    void button6_Click();
    void button7_Click();
    void button8_Click();
    void button12_Click();
    void button22_Click();
    void button32_Click();
    void button42_Click();
    void button52_Click();
    void button62_Click();
    void button72_Click();
    void textBox1_TextChanged();
    void filterTimer_Tick();

private:
    QTabWidget* tabControl1 = nullptr;
    QWidget* tabPage1 = nullptr;
    QPushButton* button8 = nullptr;
    QPushButton* button7 = nullptr;
    QPushButton* button6 = nullptr;
    QPushButton* button5 = nullptr;
    QPushButton* button4 = nullptr;
    QPushButton* button3 = nullptr;
    QPushButton* button2 = nullptr;
    QPushButton* button1 = nullptr;
    QWidget* tabPage2 = nullptr;
    QPushButton* button72 = nullptr;
    QPushButton* button62 = nullptr;
    QPushButton* button52 = nullptr;
    QPushButton* button42 = nullptr;
    QPushButton* button32 = nullptr;
    QPushButton* button22 = nullptr;
    QPushButton* button12 = nullptr;
    QTableView* dataGridView1 = nullptr;
    QTableWidget* dataGridView2 = nullptr;
    // The View tab's filter: the view lists only the records with a cell
    // that contains its text. It applies a moment after the typing stops.
    QLineEdit* textBox1 = nullptr;
    QTimer* filterTimer = nullptr;

    // In the free space under the category buttons (below the filter on the
    // View tab): the number of records the view lists, and on each tab the
    // outcome of the last command (the full text in its tooltip).
    QLabel* label1 = nullptr;
    QLabel* label2 = nullptr;
    QLabel* label3 = nullptr;
    // On the Add tab, above the outcome: the category the entry grid takes.
    QLabel* label4 = nullptr;
    // The category buttons of each tab, by category, the one of the
    // category shown pressed (checkable, one at a time).
    QList<QPushButton*> viewButtons;
    QList<QPushButton*> entryButtons;
    void makeCategoryGroups();
    void showChosenCategories();
    // Integers right-aligned, cut texts whole in a tooltip, on both grids.
    CellDelegate* viewCellDelegate = nullptr;
    CellDelegate* entryCellDelegate = nullptr;
    WrappingHeaderView* viewHeader = nullptr;
    WrappingHeaderView* entryHeader = nullptr;

    Objects& store;
    // The category whose columns the entry grid shows; none before the first
    // Add-tab category button. The add command builds a record of this
    // category, not of currentobj, so that a View-tab button pressed in
    // between cannot make it read cells under another category's captions.
    int entryCategory = -1;
    // A command is running; another one that its event loop would start
    // (a timer) waits or is refused, and a window close waits for its end.
    bool commandRunning = false;
    bool closeAfterCommand = false;
    // The running save was started by the close question's «Сохранить»:
    // the window closes once it has succeeded.
    bool closeWhenSaved = false;
    // Off while a job runs.
    QShortcut* loadShortcut = nullptr;
    QShortcut* saveShortcut = nullptr;
    QShortcut* addShortcut = nullptr;

    std::unique_ptr<recovery::RecoveryFile> recovery;
    // The recovery file may no longer match the pending records (a write
    // failed); the next chance rewrites it whole.
    std::atomic<bool> recoveryStale = false;

    void InitializeComponent();
    void scaleToFont();

    // The commands, run through guarded().
    void showCategory(int category);
    void setUpEntryGrid(int category);
    void addRecord();
    void loadFiles();
    void saveFiles();
    void refreshBeforeSave();
    bool offerUtf8(const SaveSummary& refused, const QString& why);
    void applyFilter();
    void showFoundRecord(int category, std::size_t position);

    template <class Command> bool guarded(Command&& command);
    QString failureNote() const;
    void startJob(const ProgressTexts& texts, std::function<void(const WorkControl&)> work,
                  std::function<void(const JobOutcome&)> apply);
    void setBusy(bool busy);
    // The output commands' way in (OutputCommands.h).
    void runOutputCommand(const std::function<void()>& command);
    void startOutputJob(OutputJob output);
    void commandEnded();
    void finishLoad(const JobOutcome& outcome, LoadTask& load);
    void finishSave(const JobOutcome& outcome, SaveTask& save, bool dropped);
    // Where the records live (RecordStorage.h): the files of `filenames`
    // unless another storage was chosen.
    RecordStorage& storage();
    FileStorage fileStorage;
    std::unique_ptr<RecordStorage> chosenStorage;
    void forgetRecords();
    void showStoragePlace();
    void commitOpenEdit();
    void addEditingCommands();
    void deleteSelectedRecords();
    // Undo (`back`) or redo one step of the corrections, saying which.
    void takeStep(bool back);
    // The undo and redo actions name the step they would take.
    void showStepActions();
    bool confirmRepeatedAdd(const std::vector<EntryCell>& cells);
    void recordsChanged();
    void showSortIndicator();
    void showRecordCount();
    void showStatus(const QString& shortText, const QString& fullText);
    // Each label takes the longest of `wordings` that it shows whole
    // (StatusText.h); the tooltip has the full text. With `details`, a
    // click on the label opens what the last load found, file by file.
    void showStatus(const QStringList& wordings, const QString& fullText, bool details = false);
    void openLoadDetails();
    std::vector<FileDetails> loadedDetails;
    bool statusOffersDetails = false;
    void protectAdded(int category);
    void bringRecoveryInStep();
    void applySettledJournals(const std::vector<SettledJournal>& settled);
    void discardRecovery();

    std::unique_ptr<RecordEditing> editing;
    QAction* deleteAction = nullptr;
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;
    // The record each category's add command appended last, for the
    // question before the same row goes in twice.
    std::array<std::optional<std::size_t>, CategoryCount> lastAdded;
    // «Выйти» of the failure dialog: ends the program, asking first, as a
    // close does, when records or a typed row would be lost.
    void quitFromFailure();
    void endIfQuitting();
    bool quitWhenClosed = false;

    // The entry grid's row that the operator typed and never added: its
    // cells, and those of the row as it was last added, which is no loss.
    std::vector<EntryCell> entryCells() const;
    bool entryRowTyped();
    QString entryRowReminder();
    std::vector<EntryCell> lastAddedRow;
    // The close question that started the running save named the typed row.
    bool entryRowAnswered = false;
    // An Add-tab category button: asks before it clears a typed row.
    void chooseEntryCategory(int category);
    // How the layout was scaled to the font (FontScale.h).
    LayoutScale layoutScale;
    // Fits the window to its screen; the grids may follow its size (WindowFit.h).
    WindowFit* windowFit = nullptr;
    // «Папка с записями…» and the recent folders (FolderChoice.h).
    FolderChoice* folderChoice = nullptr;
    // The folder to enter once the running save has succeeded.
    QString folderAfterSave;
    void enterFolder(const QString& folder);
    // The column of the cell the last add refused, to be selected and
    // focused once the operator has read why; -1 when none.
    int refusedColumn = -1;
    QString refusedWhy;
    void focusRefusedCell();

    // The load or save running, or the last one. Last, so that it goes
    // first: a save's worker may still use the recovery file.
    std::unique_ptr<BackgroundJob> job;
};

} // namespace DevicleForm
