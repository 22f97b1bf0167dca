#pragma once

#include "ConnectionDialog.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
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
class DatabaseChoice : public QObject {
    Q_OBJECT
public:
    static constexpr int remembered = 5;

    // `store` is the one `form` works on.
    DatabaseChoice(DevicleForm::MyForm& form, Objects& store);
    ~DatabaseChoice() override;

    // Works on the database from now on and loads it; refused, with a
    // message, while a command runs or changes are not saved.
    void connectTo(const ChosenConnection& connection);
    // Works on the database from now on, and follows the changes other
    // workstations make there (LiveChanges), without loading it yet: the
    // start of a window on a database, before its first load.
    void useDatabase(const ChosenConnection& connection);
    // The changes of other workstations followed, while on a database.
    LiveChanges* live() const { return live_; }
    // Opens «Подключение к базе данных» with the last connection filled in.
    void openDialog();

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
    void fillRecentMenu();
    // The database the window is on, or null after telling the operator
    // that there is none.
    DatabaseStorage* currentDatabase();

    DevicleForm::MyForm& form_;
    Objects& store_;
    LiveChanges* live_ = nullptr;
    QAction* open_ = nullptr;
    QMenu* menu_ = nullptr;
    QList<QPointer<QAction>> added_; // ours in menu_
};
