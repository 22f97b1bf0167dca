#include "WindowLife.h"

#include "AddTab.h"
#include "BackgroundWork.h"
#include "FileCommands.h"
#include "FolderChoice.h"
#include "FolderPresence.h"
#include "MyForm.h"
#include "NoticeMessages.h"
#include "PlaceText.h"
#include "ProgramLife.h"
#include "RecordEditing.h"
#include "RecoveryKeeper.h"
#include "StatusLine.h"
#include "UnsavedQuestion.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>
#include <QUndoStack>
#include <stdexcept>
#include <utility>

namespace DevicleForm {

WindowLife::WindowLife(MyForm& form) : form(form) {}

void WindowLife::close(QCloseEvent* event) {
    // Closed from the window's title bar while a load or save still runs:
    // asked for again once it has ended.
    if (form.commandRunning) {
        closeAfterCommand = true;
        event->ignore();
        return;
    }
    closeAfterCommand = false;
    // A typed row already said in the question whose «Сохранить» led here.
    const Unsaved unsaved{form.store.changeCount(), form.store.pendingCount(),
                          !std::exchange(entryRowAnswered, false) && form.addTab->rowTyped()};
    if (!unsaved.any()) {
        accept(event);
        return;
    }
    const UnsavedAnswer answer = askAboutUnsaved(&form, Leaving::Program, unsaved);
    if (answer == UnsavedAnswer::Discard) {
        accept(event);
        return;
    }
    event->ignore();
    if (answer != UnsavedAnswer::Save) {
        quitWhenClosed = false;
        return;
    }
    entryRowAnswered = unsaved.typedRow;
    // The window closes once the save has succeeded (saveSucceeded).
    closeWhenSaved = true;
    form.guarded([this] { form.fileCommands->save(); });
    if (!form.job || !form.job->isRunning()) {
        closeWhenSaved = false;
        entryRowAnswered = false;
    }
}

// Nothing to keep: the recovery file goes with the window. Without an
// answer (the program quitting on a signal) the close never gets here, and
// the records stay in the recovery file.
void WindowLife::accept(QCloseEvent* event) {
    form.recovery->discard();
    event->accept();
    endIfQuitting();
}

void WindowLife::switchFolder(const QString& folder) {
    if (!QFileInfo(folder).isDir()) {
        throw std::runtime_error(QStringLiteral("Папки «%1» нет: её переместили, удалили "
                                                "или отключили диск.")
                                     .arg(QDir::toNativeSeparators(folder))
                                     .toStdString());
    }
    // On a database the working folder is no more open than any other.
    if (!form.chosenStorage && QFileInfo(folder).canonicalFilePath() ==
                                   QFileInfo(QDir::currentPath()).canonicalFilePath()) {
        const QString text = QStringLiteral("Эта папка уже открыта: %1")
                                 .arg(QDir::toNativeSeparators(QDir::currentPath()));
        form.status->show(text, text);
        return;
    }
    const Unsaved unsaved{form.store.changeCount(), form.store.pendingCount(),
                          form.addTab->rowTyped()};
    if (unsaved.any()) {
        const UnsavedAnswer answer = askAboutUnsaved(&form, Leaving::Folder, unsaved);
        if (answer == UnsavedAnswer::Save) {
            // The switch follows once the save has written everything.
            folderAfterSave = folder;
            form.fileCommands->save();
            return;
        }
        if (answer != UnsavedAnswer::Discard)
            return;
        form.recovery->discard();
    }
    enterFolder(folder);
}

void WindowLife::forgetRecords() {
    form.dataGridView1->setModel(nullptr);
    form.data.reset();
    form.editing->undoStack().clear();
    form.addTab->forgetAdded();
    form.store = Objects();
    form.store.announceChanges();
    form.setWindowModified(false);
    form.showChosenCategories();
}

// The old place's records go with their view, their undo steps and their
// recovery file's handle; then the new folder's files are entered as a
// start enters them, a database left.
void WindowLife::enterFolder(const QString& folder) {
    form.recovery->use(nullptr);
    forgetRecords();
    form.chosenStorage.reset();
    if (!QDir::setCurrent(folder)) {
        throw std::runtime_error(QStringLiteral("Не удалось перейти в папку «%1».")
                                     .arg(QDir::toNativeSeparators(folder))
                                     .toStdString());
    }
    // The old folder's lock goes first: the window may come back to the
    // folder it held before, which it must not find held by itself.
    form.folderChoice->holdPresence(nullptr);
    auto presence = std::make_unique<FolderPresence>(QDir::currentPath());
    if (presence->other()) {
        QMessageBox::information(&form, QStringLiteral("Файлы уже открыты"),
                                 messages::otherWindowText(*presence->other()));
    }
    form.folderChoice->holdPresence(std::move(presence));
    form.showPlace();
    // What the start of the folder settled or restored is said first.
    if (!startRecovery(form).settled.isEmpty())
        return;
    const QString place = placeText(form.storage().place());
    form.status->show(
        {QStringLiteral("%1. Записи загрузит «Загрузить из файла» (Ctrl+O).").arg(place), place,
         QStringLiteral("Другая папка открыта.")},
        place);
}

// Records still pending are asked about first, through the close prompt:
// one click on a typo's dialog would otherwise lose them all. A close asked
// for while the failed command still runs follows once it has ended.
void WindowLife::quitFromFailure() {
    if (form.store.pendingCount() == 0 && !form.addTab->rowTyped()) {
        QCoreApplication::exit(0);
        return;
    }
    quitWhenClosed = true;
    form.close();
}

void WindowLife::endIfQuitting() {
    if (!std::exchange(quitWhenClosed, false))
        return;
    QCoreApplication::exit(0);
}

void WindowLife::commandEnded() {
    // Asked for while the command ran; carried out, with its question,
    // from the event loop rather than inside the command.
    if (!closeAfterCommand)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (closeAfterCommand && !form.commandRunning) {
                closeAfterCommand = false;
                form.close();
            }
        },
        Qt::QueuedConnection);
}

WindowLife::SaveFollowUp WindowLife::saveEnding() {
    const SaveFollowUp followUp{std::exchange(closeWhenSaved, false),
                                std::exchange(entryRowAnswered, false)};
    // A switch of folders waits for this save: carried out once nothing is
    // left unsaved, from the event loop once this command has ended.
    if (const QString folder = std::exchange(folderAfterSave, QString()); !folder.isEmpty()) {
        QTimer::singleShot(0, this, [this, folder] {
            if (form.store.changeCount() == 0)
                form.switchFolder(folder);
        });
    }
    // A close asked for during the close question's save is answered by it.
    if (followUp.close)
        closeAfterCommand = false;
    return followUp;
}

void WindowLife::saveSucceeded(const SaveFollowUp& followUp) {
    if (!followUp.close)
        return;
    closeAfterCommand = true;
    entryRowAnswered = followUp.rowAnswered;
}

} // namespace DevicleForm
