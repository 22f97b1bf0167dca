#pragma once

#include "CategoryFiles.h"
#include "CategoryTableModel.h"
#include "FileStorage.h"
#include "FontScale.h"
#include "Guide.h"
#include "Objects.h"

#include <QStringList>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class BackgroundJob;
class CellDelegate;
class FolderChoice;
class FolderPresence;
class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTimer;
class RecordCellDelegate;
class RecordEditing;
class RecordStorage;
class RecoveryKeeper;
class StatusLine;
class WindowFit;
class WrappingHeaderView;
struct JobOutcome;
struct OutputHost;
struct OutputJob;
struct ProgressTexts;
struct SettledJournal;
struct WorkControl;

namespace recovery {
class RecoveryFile;
struct Entry;
} // namespace recovery

namespace DevicleForm {

class AddTab;
class Corrections;
class FileCommands;
class ViewTab;
class WindowLife;

// The program's one window. The View tab ("Просмотр") lists a category's
// records, sorted by a click on a caption and filtered by a text, and loads
// and saves the records; the Add tab ("Добавление") takes new records
// through a one-row entry grid. Every control carries its member name as its
// objectName.
//
// The window itself holds the controls, wires its commands (buttons and
// actions, MyFormCommands.cpp) and runs them one at a time; each click
// handler hands over to the part that does the work:
// - ViewTab: the view grid, its category, filter and sort;
// - AddTab: the entry grid and the add command;
// - Corrections: delete, undo and redo of the records the view lists;
// - FileCommands: load, save and settle, through the window's storage;
// - WindowLife: the close, the switch to another folder, the way out of a
//   failure; RecoveryKeeper keeps the pending records in the recovery file.
//
// Each command runs inside one guard (CommandGuard.h), so a failure reaches
// the operator as a dialog and never Qt's event loop. A load, save or long
// output runs as a job (BackgroundWork.h): its work on another thread,
// behind a progress dialog when it lasts, while the window's thread goes on
// handling events; the window applies what the job found once it has
// ended. Until then the window is busy: its commands and their shortcuts
// are off (a command asked for meanwhile is dropped, never carried out
// later), and a close asked for meanwhile is carried out once the job has
// ended, with its usual question.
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
    std::unique_ptr<CategoryTableModel> data;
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

    // Where the records live from now on: `storage`, or with none the
    // category files of `filenames` in the working directory. Only while no
    // command runs. The records shown so far go with their view and undo
    // steps (the caller has them saved first), and the tooltips name the
    // new place; a storage given lets go of the folder's presence lock.
    // «Папка с записями…» goes back to the files.
    void useStorage(std::unique_ptr<RecordStorage> storage);
    RecordStorage& currentStorage() { return storage(); }
    // The window's way to run a command of its own from outside (the
    // database's import and export), as the output commands do.
    OutputHost commandHost();
    // From now on the window keeps its pending records in `file` too.
    void useRecoveryFile(std::unique_ptr<recovery::RecoveryFile> file);
    const recovery::RecoveryFile* recoveryFile() const;
    // Makes the records of another window's recovery file pending here, in
    // order, after those already pending; they go to this window's recovery
    // file first, so a failure adds nothing.
    void restorePending(const std::vector<recovery::Entry>& entries);
    // Shows what the start did (settled saves, restored records) as the
    // outcome of the last command.
    void showStartNotes(const QStringList& notes);
    // Settles what saves cut short left in the storage as a job of the
    // window (its progress and «Отмена» after a moment, or at once when it
    // waits for a lock), then calls then(settled, cancelled).
    void settleAtStart(
        std::function<void(const std::vector<SettledJournal>& settled, bool cancelled)> then);

    // A command runs: a job until its result is applied, or a command on
    // the window's thread until it returns; or the window waits for its
    // place (awaitPlace).
    bool isBusy() const { return commandRunning || awaitingPlace; }

    // The window is on a place it cannot reach yet (a database whose
    // password the desktop's keyring is still looking up, for as long as its
    // unlock prompt stays open): until placeReached(), no command runs
    // (each is dropped, as while a job runs, and the buttons and keys that
    // load, save, add or correct are off), and the status says `note`. The
    // window can still be closed: nothing can be pending yet. Only while no
    // command runs.
    void awaitPlace(const QStringList& note, const QString& fullNote);
    void placeReached();
    bool awaitsPlace() const { return awaitingPlace; }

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
    // The window's parts work on its controls and through its commands.
    friend class AddTab;
    friend class Corrections;
    friend class FileCommands;
    friend class ViewTab;
    friend class WindowLife;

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
    // Integers right-aligned, cut texts whole in a tooltip, on both grids.
    RecordCellDelegate* viewCellDelegate = nullptr;
    CellDelegate* entryCellDelegate = nullptr;
    WrappingHeaderView* viewHeader = nullptr;
    WrappingHeaderView* entryHeader = nullptr;
    // How the layout was scaled to the font (FontScale.h).
    LayoutScale layoutScale;
    // Fits the window to its screen; the grids may follow its size (WindowFit.h).
    WindowFit* windowFit = nullptr;
    // «Папка с записями…» and the recent folders (FolderChoice.h).
    FolderChoice* folderChoice = nullptr;
    // The outcome labels of both tabs (StatusLine.h).
    StatusLine* status = nullptr;

    // The commands whose keys work anywhere in the window (or in their grid),
    // made and wired in one place (MyFormCommands.cpp).
    QAction* loadAction = nullptr;
    QAction* saveAction = nullptr;
    QAction* addRecordAction = nullptr;
    QAction* deleteAction = nullptr;
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;

    Objects& store;
    // Where the records live (RecordStorage.h): `chosenStorage` when one was
    // given, else the files of `filenames`.
    std::unique_ptr<RecordStorage> chosenStorage;
    FileStorage fileStorage;
    RecordStorage& storage();
    // Where the records live, in the tooltips of the load and save buttons.
    void showPlace();
    std::unique_ptr<RecordEditing> editing;
    std::shared_ptr<RecoveryKeeper> recovery;

    std::unique_ptr<ViewTab> viewTab;
    std::unique_ptr<AddTab> addTab;
    std::unique_ptr<Corrections> corrections;
    std::unique_ptr<FileCommands> fileCommands;
    std::unique_ptr<WindowLife> life;

    // The layout (MyFormLayout.cpp).
    void InitializeComponent();
    void makeViewTab();
    void makeAddTab();
    void makeFilter();
    void makeGrids();
    void setTabOrders();
    void makeCategoryGroups();
    void showChosenCategories();
    void scaleToFont();
    // The commands (MyFormCommands.cpp).
    void connectButtons();
    void addCommands();
    void installCommandParts();
    void addCorrectionCommands();

    // How every command runs: one at a time, guarded; a job keeps the
    // window busy until its result has been applied.
    bool guarded(const std::function<void()>& command);
    QString failureNote() const;
    void startJob(const ProgressTexts& texts, std::function<void(const WorkControl&)> work,
                  std::function<void(const JobOutcome&)> apply);
    // Called by a job's `apply`: what the operator waits for is applied, and
    // `rest` runs once the window has painted it; the command ends after
    // `rest`.
    void finishAfterPaint(std::function<void()> rest);
    void endJob();
    void setBusy(bool busy);
    void commandEnded();
    // The output commands' way in (OutputCommands.h).
    void runOutputCommand(const std::function<void()>& command);
    void startOutputJob(OutputJob output);
    // A command is running; another one that its event loop would start
    // (a timer) waits or is refused, and a window close waits for its end.
    bool commandRunning = false;
    // The window waits for its place (awaitPlace).
    bool awaitingPlace = false;
    // The command's own call is on the stack (it may wait for its job in
    // an event loop of its own).
    bool insideCommand = false;
    // The job running, or the last one.
    std::unique_ptr<BackgroundJob> job;
    // What the job's result left for after the window's next paint.
    std::function<void()> afterPaint;
};

} // namespace DevicleForm
