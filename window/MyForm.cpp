#include "MyForm.h"

#include "AddTab.h"
#include "AfterPaint.h"
#include "BackgroundWork.h"
#include "CommandGuard.h"
#include "Corrections.h"
#include "FileCommands.h"
#include "FolderChoice.h"
#include "FolderPresence.h"
#include "OutputCommands.h"
#include "PlaceText.h"
#include "RecordEditing.h"
#include "RecoveryKeeper.h"
#include "RussianCounts.h"
#include "StatusLine.h"
#include "ViewTab.h"
#include "WindowLife.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUndoStack>
#include <utility>

namespace DevicleForm {

MyForm::MyForm(Objects& store, QWidget* parent)
    : QWidget(parent), store(store), editing(std::make_unique<RecordEditing>(store)),
      recovery(std::make_shared<RecoveryKeeper>(store)), viewTab(std::make_unique<ViewTab>(*this)),
      addTab(std::make_unique<AddTab>(*this)), fileCommands(std::make_unique<FileCommands>(*this)),
      life(std::make_unique<WindowLife>(*this)) {
    filenames = defaultCategoryFileNames();
    InitializeComponent();
    status = new StatusLine({label2, label3}, this);
    connectButtons();
    addCommands();
    installCommandParts();
    showChosenCategories();
}

MyForm::~MyForm() = default;

// The buttons' commands: each hands over to the part that does the work.
void MyForm::button1_Click() {
    guarded([this] { viewTab->showCategory(0); });
}
void MyForm::button2_Click() {
    guarded([this] { viewTab->showCategory(1); });
}
void MyForm::button3_Click() {
    guarded([this] { viewTab->showCategory(2); });
}
void MyForm::button4_Click() {
    guarded([this] { viewTab->showCategory(3); });
}
void MyForm::button5_Click() {
    guarded([this] { viewTab->showCategory(4); });
}
void MyForm::button6_Click() {
    guarded([this] { viewTab->showCategory(5); });
}
void MyForm::button7_Click() {
    guarded([this] { fileCommands->load(); });
}
void MyForm::button8_Click() {
    guarded([this] { fileCommands->save(); });
}
void MyForm::button12_Click() {
    guarded([this] { addTab->chooseCategory(0); });
}
void MyForm::button22_Click() {
    guarded([this] { addTab->chooseCategory(1); });
}
void MyForm::button32_Click() {
    guarded([this] { addTab->chooseCategory(2); });
}
void MyForm::button42_Click() {
    guarded([this] { addTab->chooseCategory(3); });
}
void MyForm::button52_Click() {
    guarded([this] { addTab->chooseCategory(4); });
}
void MyForm::button62_Click() {
    guarded([this] { addTab->chooseCategory(5); });
}
void MyForm::button72_Click() {
    addTab->forgetRefusal();
    guarded([this] { addTab->addRecord(); });
    addTab->focusRefusedCell();
}
void MyForm::textBox1_TextChanged() { filterTimer->start(); }
void MyForm::filterTimer_Tick() {
    // Typed while a load or save ran: the filter follows once it is done.
    if (isBusy())
        filterTimer->start();
    else
        guarded([this] { viewTab->applyFilter(); });
}

void MyForm::closeEvent(QCloseEvent* event) { life->close(event); }

void MyForm::switchFolder(const QString& folder) {
    guarded([&] { life->switchFolder(folder); });
}

void MyForm::holdFolderPresence(std::unique_ptr<FolderPresence> presence) {
    folderChoice->holdPresence(std::move(presence));
}

// One of the window's commands: no other starts until the settling has
// ended, also none that would replace its job (an output, a search).
// Inside a switch of folders it is a part of that command.
void MyForm::settleAtStart(
    std::function<void(const std::vector<SettledJournal>& settled, bool cancelled)> then) {
    commandRunning = true;
    try {
        fileCommands->settleAtStart(std::move(then));
    } catch (...) {
        if (!insideCommand)
            commandEnded();
        throw;
    }
}

// The records shown so far go with their view and undo steps: they are
// another place's.
void MyForm::useStorage(std::unique_ptr<RecordStorage> storage) {
    life->forgetRecords();
    chosenStorage = std::move(storage);
    // The window no longer works on its folder: another window may have it.
    if (chosenStorage)
        folderChoice->holdPresence(nullptr);
    // A window that keeps its records on the disk keeps them by their place
    // from now on (the start offers another window's leftovers there).
    if (recovery->file())
        recovery->use(recoveryFileFor(chosenStorage->place()));
    showPlace();
}

RecordStorage& MyForm::storage() {
    if (chosenStorage)
        return *chosenStorage;
    // `filenames` is the window's to change (tests do): the files follow it.
    fileStorage.setFileNames(filenames);
    return fileStorage;
}

// A folder joins the recent ones; a database is remembered by its own
// choice (DatabaseChoice.h).
void MyForm::showPlace() {
    const StoragePlace place = storage().place();
    if (place.database)
        folderChoice->showPlace(placeText(place));
    else
        folderChoice->entered(QDir::currentPath(), placeText(place));
}

void MyForm::useRecoveryFile(std::unique_ptr<recovery::RecoveryFile> file) {
    recovery->use(std::move(file));
}

const recovery::RecoveryFile* MyForm::recoveryFile() const { return recovery->file(); }

void MyForm::restorePending(const std::vector<recovery::Entry>& entries) {
    recovery->restorePending(entries);
}

void MyForm::showStartNotes(const QStringList& notes) {
    if (notes.isEmpty())
        return;
    status->show(notes.size() == 1 ? notes.front()
                                   : notes.front() + QStringLiteral(" Подробнее — в подсказке."),
                 notes.join(u'\n'));
}

void MyForm::init() {
    // The records live as long as the run; the grid does not own them. One
    // set serves every window, so that building a window again adds nothing.
    static CategoryLeaves prototypes;
    int k = 0;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        store.Matrix.add(&std::get<Leaf>(prototypes), k / 3, k % 3);
        ++k;
    });
}

// How every command runs.

bool MyForm::guarded(const std::function<void()>& command) {
    if (isBusy())
        return false;
    commandRunning = true;
    insideCommand = true;
    const bool succeeded = runGuarded(
        this, command, [this] { return failureNote(); }, [this] { life->quitFromFailure(); });
    insideCommand = false;
    // A load or save goes on as a job; the window is busy until its
    // result has been applied.
    if (!job || !job->isRunning())
        commandEnded();
    return succeeded;
}

QString MyForm::failureNote() const {
    const std::size_t pending = store.pendingCount();
    if (pending == 0)
        return QString();
    if (recovery->keepsPending())
        return QStringLiteral("Несохранённых записей: %1. При выходе они останутся в файле "
                              "восстановления, и при следующем запуске программа предложит "
                              "их восстановить.")
            .arg(countText(pending));
    return QStringLiteral("Несохранённых записей: %1. При выходе они будут потеряны.")
        .arg(countText(pending));
}

void MyForm::startJob(const ProgressTexts& texts, std::function<void(const WorkControl&)> work,
                      std::function<void(const JobOutcome&)> apply) {
    job.reset(); // the last one has ended: the window was not busy
    job = std::make_unique<BackgroundJob>(
        this, texts, progressDelay, std::move(work),
        [this, apply = std::move(apply)](const JobOutcome& outcome) {
            runGuarded(
                this, [&] { apply(outcome); }, [this] { return failureNote(); },
                [this] { life->quitFromFailure(); });
            if (!afterPaint) {
                endJob();
                return;
            }
            // The window stays busy until the rest is done, so that the
            // command ends as one.
            runAfterPaint(this, [this, rest = std::exchange(afterPaint, {})] {
                runGuarded(
                    this, rest, [this] { return failureNote(); },
                    [this] { life->quitFromFailure(); });
                endJob();
            });
        });
    setBusy(true);
}

void MyForm::finishAfterPaint(std::function<void()> rest) { afterPaint = std::move(rest); }

void MyForm::endJob() {
    setBusy(false);
    // A job that its command waits for (the settling of a folder switched
    // to) ends with that command.
    if (!insideCommand)
        commandEnded();
}

// An output reads the records that a load or save is about to change, and
// a load or save must not change those that an output is reading: while
// any command runs, an output is refused rather than put off, since the
// operator may no longer want it once the load is done.
void MyForm::runOutputCommand(const std::function<void()>& command) {
    if (isBusy()) {
        const QString text =
            QStringLiteral("Дождитесь окончания загрузки, сохранения или экспорта: до тех пор "
                           "записи нельзя копировать, экспортировать, печатать и сводить.");
        status->show({text,
                      QStringLiteral("Дождитесь окончания загрузки, сохранения или экспорта."),
                      QStringLiteral("Дождитесь окончания команды.")},
                     text);
        return;
    }
    guarded(command);
}

OutputHost MyForm::commandHost() {
    return {[this](const std::function<void()>& command) { runOutputCommand(command); },
            [this](OutputJob output) { startOutputJob(std::move(output)); }};
}

void MyForm::startOutputJob(OutputJob output) {
    startJob({output.title, output.label}, std::move(output.work),
             [this, title = output.title, done = std::move(output.done),
              outcome = std::move(output.outcome)](const JobOutcome& ended) {
                 if (ended.failure) {
                     try {
                         std::rethrow_exception(ended.failure);
                     } catch (const WorkCancelled&) {
                         const QString text = QStringLiteral("%1: отменено.").arg(title);
                         status->show(text, text);
                         return;
                     }
                 }
                 // A stop asked once the work had ended anyway is too late
                 // to undo it: the output is done.
                 if (done)
                     done();
                 // Without the file's name when the box is too small for it.
                 QStringList wordings{outcome};
                 if (outcome.contains(u','))
                     wordings << outcome.section(u',', 0, 0) + u'.';
                 status->show(wordings, outcome);
             });
}

// The commands that would start another load or save, or change the
// records under one, are off; the rest of the window (tabs, scrolling,
// the filter) stays as it is.
void MyForm::setBusy(bool busy) {
    for (QPushButton* button :
         viewButtons + entryButtons + QList<QPushButton*>{button7, button8, button72})
        button->setEnabled(!busy);
    for (QAction* action : {loadAction, saveAction, addRecordAction})
        action->setEnabled(!busy);
    // Corrections wait too: a save writes the lines planned at its start.
    editing->setEnabled(!busy);
    deleteAction->setEnabled(!busy);
    undoAction->setEnabled(!busy && editing->undoStack().canUndo());
    redoAction->setEnabled(!busy && editing->undoStack().canRedo());
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void MyForm::awaitPlace(const QStringList& note, const QString& fullNote) {
    if (commandRunning)
        return;
    awaitingPlace = true;
    setBusy(true);
    status->show(note, fullNote);
}

void MyForm::placeReached() {
    if (!std::exchange(awaitingPlace, false))
        return;
    setBusy(false);
    // The window takes commands again, as after one.
    emit commandFinished();
}

void MyForm::commandEnded() {
    commandRunning = false;
    emit commandFinished();
    life->commandEnded();
}

} // namespace DevicleForm
