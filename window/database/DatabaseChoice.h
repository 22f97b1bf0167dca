#pragma once

#include "ConnectionDialog.h"
#include "PasswordLogin.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class DatabaseStorage;
class LiveChanges;
class Objects;
class QAction;
class QMenu;
class QWidget;
namespace DevicleForm {
class MyForm;
}

// «Подключение к базе данных…» (Ctrl+Shift+D) in the view grid's context
// menu, beside «Папка с записями…»: which database the window works on
// instead of a folder's files. Nothing of the window's layout moves. A
// connection chosen is remembered in the settings beside the recent
// folders, without its password, the newest first, and offered in the same
// menu as they are («Недавние папки», after the folders: «База: …»); the
// window then loads the database's records as «Загрузить из файла» does.
//
// A connection without a password of its own takes the one the desktop's
// keyring keeps for its place (PasswordKeyring.h), checked against the
// server first (PasswordLogin.h): one the server refuses is dropped from
// the keyring, and the dialog asks for it. A password typed in the dialog
// with «Запомнить пароль в связке ключей» goes into the keyring once the
// server has taken it. Without a keyring, ~/.pgpass and the dialog serve.
class DatabaseChoice : public QObject {
    Q_OBJECT
public:
    static constexpr int remembered = 5;

    // `store` is the one `form` works on.
    DatabaseChoice(DevicleForm::MyForm& form, Objects& store);
    ~DatabaseChoice() override;

    // Works on the database from now on and loads it, with the keyring's
    // password where it has none; refused, with a message, while a command
    // runs or changes are not saved.
    void connectTo(const ChosenConnection& connection);
    // The start of a window on a database (--database), also before the
    // window is shown: the window is on the database at once, its commands
    // off with «Подключение к базе данных…» in the status, until the
    // keyring has answered for the password where the connection has none
    // (and the server for the keyring's password); then, from the event
    // loop, useDatabase, `started` and the first load, or, for a password
    // the server refused, the dialog after `started`. A connection that
    // fails otherwise fails the load, with its message, the window working.
    void startOn(const ChosenConnection& connection, const std::function<void()>& started);
    // Works on the database from now on, and follows the changes other
    // workstations make there (LiveChanges), without loading it yet: the
    // start of a window on a database, before its first load.
    void useDatabase(const ChosenConnection& connection);
    // Whether a connection waits for the keyring's or the server's answer
    // about its password (connectTo, startOn): the window goes to the
    // database once it has it.
    bool connecting() const { return connecting_ > 0; }
    // The changes of other workstations followed, while on a database.
    LiveChanges* live() const { return live_; }
    // Opens «Подключение к базе данных» with `conninfo` filled in (the last
    // connection when empty), and `note` where a check's outcome goes.
    void openDialog(const QString& conninfo = {}, const QString& note = {});

    // «Импорт файлов в базу…»: the six category files of `folder` into the
    // database the window is on, in one transaction, as a job of the window
    // with progress and «Отмена»; a file imported before is refused, and
    // the operator may import it again. The open view follows the new
    // records as it follows another workstation's save.
    void importFolder(const QString& folder, bool again = false);
    // «Выгрузить в файлы…»: the database's records as the six category
    // files of `folder`, as a job of the window.
    void exportToFolder(const QString& folder);

    static QString recentKey();
    // Puts `conninfo` (without a password) first among the recent ones.
    static void remember(const std::string& conninfo);
    static QStringList recent();
    QAction* dialogAction() const { return open_; }
    // The recent folders' menu, which offers the databases too.
    QMenu* recentMenu() const { return menu_; }

private:
    // Calls `ready` with the connection to use, on the window's thread once
    // the keyring (and for its password, the server) has answered; or
    // `refused` with what to tell the operator, where the server refused
    // the password kept or typed to be kept.
    void withPassword(const ChosenConnection& connection,
                      std::function<void(const ChosenConnection&)> ready,
                      std::function<void(const QString&)> refused);
    // Tries the password of `connection` against the server off the
    // window's thread; `then` is told what came of it.
    void checkPassword(const ChosenConnection& connection, std::function<void(LoginOutcome)> then);
    // Whether the window may go to another storage now; says why not.
    bool mayConnect();
    void fillRecentMenu();
    // The database the window is on, or null after telling the operator
    // that there is none.
    DatabaseStorage* currentDatabase();
    // A command of the view grid's context menu that, on a database, asks
    // for a folder with `question` and passes it to `run`.
    QAction* folderCommand(const char* name, const QString& caption, const QString& question,
                           std::function<void(const QString&)> run);

    DevicleForm::MyForm& form_;
    Objects& store_;
    LiveChanges* live_ = nullptr;
    int connecting_ = 0;
    QAction* open_ = nullptr;
    QMenu* menu_ = nullptr;
    QList<QPointer<QAction>> added_; // ours in menu_
};
