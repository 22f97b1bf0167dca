/*
 * Puts the window on a PostgreSQL database and moves records between that database and folders of
 * category files. A choice from the dialog or the recent menu goes through connectTo(), and one
 * made at start through startOn(). Both use withPassword() to settle the password with the keyring
 * and the server, then useDatabase() to replace the form's storage and its live changes, and then
 * press the load button. The keyring and login answers come back later, so the window's state is
 * checked again when they arrive. Import and export run as jobs over connections of their own and
 * use only copied connection data.
 */
#include "DatabaseChoice.h"

#include "DatabaseMessages.h"
#include "DatabaseStorage.h"
#include "DatabaseTransfer.h"
#include "FailureMessages.h"
#include "LiveChanges.h"
#include "MyForm.h"
#include "OutputCommands.h"
#include "PasswordKeyring.h"
#include "PgConnection.h"
#include "PlaceText.h"
#include "SummaryMessages.h"
#include "WindowLog.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

DatabaseChoice::DatabaseChoice(DevicleForm::MyForm& form, Objects& store)
    : QObject(&form), form_(form), store_(store) {
    open_ = new QAction(QStringLiteral("Подключение к базе данных…"), this);
    open_->setObjectName(QStringLiteral("connectDatabase"));
    open_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    open_->setShortcutContext(Qt::WindowShortcut);
    open_->setToolTip(QStringLiteral("Работать с записями в базе данных PostgreSQL вместо "
                                     "файлов папки. Ctrl+Shift+D"));
    open_->setProperty("withoutRecords", true);
    connect(open_, &QAction::triggered, this, [this] { openDialog(); });
    // A QAction's shortcut works only while the action belongs to a widget, so the form gets it
    // even where there is no menu or grid to show it.
    form.addAction(open_);

    // The recent databases join the recent folders, after them, in the one
    // menu: filled after the folders each time it opens.
    menu_ = form.findChild<QMenu*>(QStringLiteral("recentFolders"));
    // Slots run in the order they were connected. The folders' part clears the menu, so it must
    // have connected before this object is made, or it would wipe out the databases' entries.
    if (menu_)
        connect(menu_, &QMenu::aboutToShow, this, &DatabaseChoice::fillRecentMenu);
    fillRecentMenu();
    QAction* importAction =
        folderCommand("importIntoDatabase", QStringLiteral("Импорт файлов в базу…"),
                      QStringLiteral("Папка с файлами категорий для импорта"),
                      [this](const QString& folder) { importFolder(folder); });
    QAction* exportAction =
        folderCommand("exportFromDatabase", QStringLiteral("Выгрузить в файлы…"),
                      QStringLiteral("Папка для файлов категорий"),
                      [this](const QString& folder) { exportToFolder(folder); });
    // Beside the folders' entries in the view grid's context menu.
    if (auto* grid = form.findChild<QTableView*>(QStringLiteral("dataGridView1"))) {
        grid->addAction(open_);
        grid->addAction(importAction);
        grid->addAction(exportAction);
    }
}

// Builds a menu command that asks for a folder and passes it to `run`. The database is looked for
// first, so that the operator does not pick a folder in vain, and a cancelled folder dialog gives
// an empty name and runs nothing.
QAction* DatabaseChoice::folderCommand(const char* name, const QString& caption,
                                       const QString& question,
                                       std::function<void(const QString&)> run) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setProperty("withoutRecords", true);
    connect(action, &QAction::triggered, this, [this, question, run = std::move(run)] {
        if (!currentDatabase())
            return;
        const QString folder = QFileDialog::getExistingDirectory(&form_, question, QString(),
                                                                 QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty())
            run(folder);
    });
    return action;
}

// Null means the window works on files and the operator has just been told so; callers simply
// return. The pointer belongs to the form's storage, which useDatabase() replaces, so callers copy
// what they need and do not keep it.
DatabaseStorage* DatabaseChoice::currentDatabase() {
    auto* database = dynamic_cast<DatabaseStorage*>(&form_.currentStorage());
    if (!database)
        QMessageBox::information(&form_, QStringLiteral("База данных"),
                                 QStringLiteral("Окно работает с файлами папки. Сначала "
                                                "подключитесь к базе данных (Ctrl+Shift+D)."));
    return database;
}

namespace {

// Runs `work` over a connection of its own that «Отмена» interrupts: the
// server cancels the statement, the transaction rolls back, and the job
// ends as cancelled.
template <class Work>
void overCancellableConnection(const std::string& conninfo, const std::string& password,
                               const WorkControl& control, Work&& work) {
    PgConnection connection(conninfo, password);
    std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> cancel(PQgetCancel(connection.get()),
                                                              PQfreeCancel);
    // Runs on the thread that asks for the stop, while this one may be blocked in a statement;
    // PQcancel may be called from another thread. Declared after `cancel`, the callback is
    // destroyed first, and its destructor waits for a call in progress, so the handle is not freed
    // under it.
    const std::stop_callback onStop(control.stop, [&cancel] {
        char reason[256];
        if (cancel)
            PQcancel(cancel.get(), reason, sizeof reason);
    });
    try {
        work(connection);
    } catch (const DatabaseError&) {
        // The cancelled statement comes back as an ordinary DatabaseError. Only the stop request
        // tells it from a real failure, which is passed on unchanged.
        if (control.stop.stop_requested())
            throw WorkCancelled();
        throw;
    }
    if (control.stop.stop_requested())
        throw WorkCancelled();
}

} // namespace

// Imports the folder's files in a job. With `again` false, files imported before make
// importCategoryFiles refuse, and the operator is then asked whether to call this once more with
// `again` true.
void DatabaseChoice::importFolder(const QString& folder, bool again) {
    DatabaseStorage* database = currentDatabase();
    if (!database)
        return;
    const std::string conninfo = database->conninfo(), password = database->password();
    const OutputHost host = form_.commandHost();
    // Shared by the work, which fills them, and by `done`, which reads them afterwards; copies of
    // the two lambdas still point at the same objects.
    auto summary = std::make_shared<TransferSummary>();
    auto refusedAsImported = std::make_shared<std::optional<DatabaseFailure>>();
    host.command([&] {
        OutputJob job;
        job.title = QStringLiteral("Импорт файлов в базу");
        job.label = QStringLiteral("Импорт файлов категорий в базу данных…");
        job.work = [conninfo, password, folder, again, summary,
                    refusedAsImported](const WorkControl& control) {
            overCancellableConnection(conninfo, password, control, [&](PgConnection& connection) {
                try {
                    *summary = importCategoryFiles(connection, folder, again);
                } catch (const DatabaseError& e) {
                    // Only this refusal is kept back for the question asked in `done`. Any other
                    // error leaves the work as its failure.
                    if (e.kind() != DatabaseFailure::Kind::ImportedBefore)
                        throw;
                    *refusedAsImported = e.failure();
                }
            });
        };
        job.done = [this, folder, summary, refusedAsImported] {
            // Once the job's own outcome is shown.
            QTimer::singleShot(0, this, [this, folder, summary, refusedAsImported] {
                // An empty optional means the import was not refused, so the summary holds its
                // counts.
                if (!*refusedAsImported) {
                    form_.showStartNotes({messages::transferSummaryText(
                        messages::Transfer::Import, summary->records, summary->fileMissing)});
                    return;
                }
                QMessageBox box(QMessageBox::Question, QStringLiteral("Импорт файлов в базу"),
                                messages::importedBeforeText(**refusedAsImported),
                                QMessageBox::NoButton, &form_);
                box.setObjectName(QStringLiteral("importAgainQuestion"));
                box.setInformativeText(
                    QStringLiteral("Импорт ещё раз добавит записи этих файлов в базу второй раз."));
                QPushButton* again =
                    box.addButton(QStringLiteral("Импортировать ещё раз"), QMessageBox::AcceptRole);
                QPushButton* cancel =
                    box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
                // Return and Esc both cancel, because importing again adds the same records a
                // second time.
                box.setDefaultButton(cancel);
                box.setEscapeButton(cancel);
                box.exec();
                if (box.clickedButton() == again)
                    importFolder(folder, true);
            });
        };
        job.outcome = QStringLiteral("Импорт файлов в базу завершён.");
        host.start(std::move(job));
    });
}

// Works like importFolder() but has no refusal to ask about, so `done` only reports the number of
// records written.
void DatabaseChoice::exportToFolder(const QString& folder) {
    DatabaseStorage* database = currentDatabase();
    if (!database)
        return;
    const std::string conninfo = database->conninfo(), password = database->password();
    const OutputHost host = form_.commandHost();
    auto summary = std::make_shared<TransferSummary>();
    host.command([&] {
        OutputJob job;
        job.title = QStringLiteral("Выгрузка в файлы");
        job.label = QStringLiteral("Выгрузка записей базы в файлы категорий…");
        job.work = [conninfo, password, folder, summary](const WorkControl& control) {
            overCancellableConnection(conninfo, password, control, [&](PgConnection& connection) {
                *summary = exportCategoryFiles(connection, folder);
            });
        };
        job.done = [this, summary] {
            QTimer::singleShot(0, this, [this, summary] {
                form_.showStartNotes(
                    {messages::transferSummaryText(messages::Transfer::Export, summary->records)});
            });
        };
        job.outcome = QStringLiteral("Выгрузка в файлы завершена.");
        host.start(std::move(job));
    });
}

DatabaseChoice::~DatabaseChoice() = default;

QString DatabaseChoice::recentKey() { return QStringLiteral("databases/recent"); }

QStringList DatabaseChoice::recent() {
    // A missing setting reads as an empty list, and a stored list longer than the limit is cut to
    // it.
    return QSettings().value(recentKey()).toStringList().mid(0, remembered);
}

// Moves the string to the front without leaving a duplicate: with A, B, C stored, remembering C
// gives C, A, B, and the oldest entry falls off past the limit. The text goes into the settings as
// it is, so it must not contain a password.
void DatabaseChoice::remember(const std::string& conninfo) {
    const QString shown = QString::fromStdString(conninfo);
    QStringList all = recent();
    all.removeAll(shown);
    all.prepend(shown);
    QSettings().setValue(recentKey(), all.mid(0, remembered));
}

void DatabaseChoice::fillRecentMenu() {
    if (!menu_)
        return;
    // The folders' part clears the menu as it fills it; ours may still be
    // there when the menu is filled without opening.
    for (const QPointer<QAction>& action : std::exchange(added_, {}))
        delete action.data();
    const QStringList connections = recent();
    if (connections.isEmpty())
        return;
    added_ << menu_->addSeparator();
    // Stays empty while the window works on files. Strings are compared as text, so the same
    // database written as "host=a dbname=b" and "dbname=b host=a" has two entries, and the mark
    // goes only to the one that matches letter for letter.
    const QString current = QString::fromStdString(
        dynamic_cast<DatabaseStorage*>(&form_.currentStorage())
            ? dynamic_cast<DatabaseStorage*>(&form_.currentStorage())->conninfo()
            : std::string());
    for (const QString& conninfo : connections) {
        QAction* action = menu_->addAction(QStringLiteral("База: %1").arg(conninfo));
        // A click flips the mark by itself, even if mayConnect() then refuses; the refill at the
        // next opening sets it by the storage in use.
        action->setCheckable(true);
        action->setChecked(conninfo == current);
        action->setToolTip(QStringLiteral("Подключиться к этой базе данных"));
        connect(action, &QAction::triggered, this, [this, conninfo] {
            // With only the string set, withPassword() goes to the keyring for the password.
            ChosenConnection chosen;
            chosen.conninfo = conninfo.toStdString();
            connectTo(chosen);
        });
        added_ << action;
    }
}

// Proposes the given string, else the most recent one, else an empty field. The dialog object
// outlives exec(), so its fields can still be read after it was accepted.
void DatabaseChoice::openDialog(const QString& conninfo, const QString& note) {
    const QStringList last = recent();
    ConnectionDialog dialog(!conninfo.isEmpty() ? conninfo
                            : last.isEmpty()    ? QString()
                                                : last.front(),
                            &form_);
    if (!note.isEmpty())
        dialog.showNote(note);
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        connectTo(dialog.chosen());
    } catch (const std::exception& e) {
        QMessageBox::warning(&form_, QStringLiteral("Подключение к базе данных"),
                             messages::failureText(e));
    }
}

// Changing the storage needs an idle window without unsaved changes; otherwise the operator is
// told why not. Waiting for the first connection is tested before plain business, so that it gets
// its own wording.
bool DatabaseChoice::mayConnect() {
    if (!form_.isBusy() && !form_.isWindowModified())
        return true;
    QMessageBox::information(
        &form_, QStringLiteral("Подключение к базе данных"),
        form_.awaitsPlace()
            ? QStringLiteral("Окно ещё подключается к базе данных. Дождитесь подключения, затем "
                             "выберите другую базу.")
        : form_.isBusy() ? QStringLiteral("Дождитесь окончания команды и подключитесь снова.")
                         : QStringLiteral("Есть несохранённые изменения: сохраните их, "
                                          "затем подключитесь к базе данных."));
    return false;
}

void DatabaseChoice::connectTo(const ChosenConnection& connection) {
    if (!mayConnect())
        return;
    withPassword(
        connection,
        [this](const ChosenConnection& ready) {
            // The operator may have started a command while the keyring
            // answered.
            if (!mayConnect())
                return;
            // The storage must be changed before the click: click() runs the load's slots at once,
            // and they would read the former storage.
            useDatabase(ready);
            // The database's records, read as a load reads the files.
            if (auto* load = form_.findChild<QPushButton*>(QStringLiteral("button7")))
                load->click();
        },
        [this, connection](const QString& note) {
            // Accepting this dialog leads back into connectTo(), so the operator can try passwords
            // until one is taken or the dialog is cancelled.
            openDialog(QString::fromStdString(connection.conninfo), note);
        });
}

// Puts the window on the database at program start, in two steps: a storage with the password as
// given names the place, and useDatabase() replaces it once withPassword() has answered. `started`
// runs after either answer, but not if the window was closed while waiting.
void DatabaseChoice::startOn(const ChosenConnection& connection,
                             const std::function<void()>& started) {
    // On the database from the first moment: the window names it, and
    // nothing it does reaches the working folder's files. Its commands
    // wait until the keyring (and for its password, the server) has
    // answered, which takes as long as the desktop's unlock prompt stays
    // open.
    form_.useStorage(std::make_unique<DatabaseStorage>(connection.conninfo, connection.password));
    const QString place = placeText(form_.currentStorage().place());
    form_.awaitPlace({QStringLiteral("Подключение к базе данных… %1").arg(place),
                      QStringLiteral("Подключение к базе данных…")},
                     QStringLiteral("Подключение к базе данных… %1. Загрузка, сохранение и "
                                    "новые записи станут доступны, когда подключение будет "
                                    "готово (связка ключей рабочего стола может ждать, пока "
                                    "её разблокируют).")
                         .arg(place));
    qCInfo(windowLog).noquote() << "start on" << QString::fromStdString(connection.conninfo)
                                << "- commands wait for the connection";
    // From the event loop, where the start goes on: a password of the
    // string's own is ready at once.
    QTimer::singleShot(0, this, [this, connection, started] {
        withPassword(
            connection,
            [this, started](const ChosenConnection& ready) {
                // Closed while it waited: the program is ending.
                if (!form_.isVisible())
                    return;
                // The wait ends before the load is pressed, because click() does nothing on a
                // disabled button.
                useDatabase(ready);
                form_.placeReached();
                started();
                if (auto* load = form_.findChild<QPushButton*>(QStringLiteral("button7")))
                    load->click();
            },
            [this, connection, started](const QString& note) {
                if (!form_.isVisible())
                    return;
                // The window stays on this database even if the dialog is then cancelled. The wait
                // has to end before the dialog opens, since accepting it goes through
                // mayConnect(), which turns a busy window away. No load is pressed here;
                // connectTo() does that once a password is ready.
                useDatabase(connection);
                form_.placeReached();
                started();
                openDialog(QString::fromStdString(connection.conninfo), note);
            });
    });
}

// Settles which password to use, then calls `ready` with it or `refused` with a note for the
// operator. A password that is not to be remembered is used at once, and one to be remembered is
// first tried on the server. Without a password the keyring is asked, unless its entry is being
// forgotten. `ready` may therefore run before this returns or much later, so callers must not
// count on either.
void DatabaseChoice::withPassword(const ChosenConnection& connection,
                                  std::function<void(const ChosenConnection&)> ready,
                                  std::function<void(const QString&)> refused) {
    // Counted until one of the two runs.
    ++connecting_;
    // The capture moves the caller's function into the wrapper before the wrapper takes its name.
    // The count goes down before the call, since `refused` may open a dialog that starts another
    // connection.
    ready = [this, ready = std::move(ready)](const ChosenConnection& chosen) {
        --connecting_;
        ready(chosen);
    };
    refused = [this, refused = std::move(refused)](const QString& note) {
        --connecting_;
        refused(note);
    };
    // Valid only until this returns; the callbacks below capture copies of the connection instead.
    const std::string& conninfo = connection.conninfo;
    // Nothing waits for this to finish. The keyring is not read further down in this case, so the
    // entry being dropped cannot be picked up again.
    if (connection.forgetPassword)
        keyring::forget(conninfo, this);
    if (!connection.password.empty()) {
        if (!connection.rememberPassword) {
            ready(connection);
            return;
        }
        // Kept only once the server has taken it.
        checkPassword(connection, [this, connection, ready, refused](LoginOutcome outcome) {
            if (outcome == LoginOutcome::PasswordRefused) {
                refused(QStringLiteral("Сервер не принял пароль, он не сохранён. Введите пароль "
                                       "ещё раз."));
                return;
            }
            // A connection that failed otherwise says why in the load, and
            // keeps nothing the server has not taken.
            if (outcome == LoginOutcome::Accepted)
                keyring::write(connection.conninfo, connection.password, this);
            ready(connection);
        });
        return;
    }
    if (connection.forgetPassword) {
        ready(connection); // ~/.pgpass, or the load says what the server wants
        return;
    }
    keyring::read(conninfo, this, [this, connection, ready, refused](const keyring::Answer& kept) {
        if (kept.kind != keyring::Answer::Found) {
            ready(connection); // ~/.pgpass, or a server that asks for none
            return;
        }
        // A kept password may be out of date, so it is tried before use. Only a refusal of the
        // password itself drops it: with the server unreachable, say, it stays in the keyring and
        // the load reports the failure.
        ChosenConnection withKept = connection;
        withKept.password = kept.password;
        checkPassword(withKept, [this, withKept, ready, refused](LoginOutcome outcome) {
            if (outcome != LoginOutcome::PasswordRefused) {
                ready(withKept);
                return;
            }
            // Dropped before the dialog asks, which looks the place up again.
            keyring::forget(withKept.conninfo, this, [withKept, refused](bool dropped) {
                qCWarning(windowLog).noquote()
                    << "keyring password refused by the server -"
                    << (dropped ? "dropped for" : "could not be dropped for")
                    << keyring::keyringPlace(withKept.conninfo);
                refused(QStringLiteral("Сервер не принял пароль, сохранённый в связке ключей: "
                                       "связка ключей его забыла. Введите пароль ещё раз."));
            });
        });
    });
}

// Tries the login on a pool thread, so a slow server does not hold the window, and calls `then` on
// the window's thread. If this object is destroyed first, `then` is never called.
void DatabaseChoice::checkPassword(const ChosenConnection& connection,
                                   std::function<void(LoginOutcome)> then) {
    QPointer<DatabaseChoice> choice(this);
    QThreadPool::globalInstance()->start([choice, connection, then = std::move(then)] {
        const LoginOutcome outcome = tryLogin(connection.conninfo, connection.password);
        // Through the application, which outlives the window: the choice
        // is looked at on the window's thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [choice, then, outcome] {
                if (choice)
                    then(outcome);
            },
            Qt::QueuedConnection);
    });
}

void DatabaseChoice::useDatabase(const ChosenConnection& connection) {
    remember(connection.conninfo);
    fillRecentMenu();
    // Goes before its storage does, because it was built with a reference to it. Set to null at
    // once, the pointer does not dangle if making the new storage throws.
    delete live_;
    live_ = nullptr;
    auto storage = std::make_unique<DatabaseStorage>(connection.conninfo, connection.password);
    // Taken before the move, which leaves `storage` null. The object itself stays where it is, now
    // owned by the form, so the reference remains good for LiveChanges.
    DatabaseStorage& database = *storage;
    form_.useStorage(std::move(storage));
    live_ = new LiveChanges(form_, store_, database, connection.conninfo, connection.password);
}
