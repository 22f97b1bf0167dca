#pragma once

#include "ConnectionDialog.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QMenu;
class QWidget;
namespace DevicleForm {
class MyForm;
}

// «Подключение к базе данных…» (Ctrl+Shift+D) and «Недавние базы данных»
// in the view grid's context menu, beside «Папка с записями…»: which
// database the window works on instead of a folder's files. Nothing of the
// window's layout moves. A connection chosen is remembered in the settings
// beside the recent folders, without its password, the newest first; the
// window then loads the database's records as «Загрузить из файла» does.
class DatabaseChoice : public QObject {
    Q_OBJECT
public:
    static constexpr int remembered = 5;

    explicit DatabaseChoice(DevicleForm::MyForm& form);

    // Works on the database from now on and loads it; refused, with a
    // message, while a command runs or changes are not saved.
    void connectTo(const ChosenConnection& connection);
    // Opens «Подключение к базе данных» with the last connection filled in.
    void openDialog();

    static QString recentKey();
    // Puts `conninfo` (without a password) first among the recent ones.
    static void remember(const std::string& conninfo);
    static QStringList recent();
    QAction* dialogAction() const { return open_; }
    QMenu* recentMenu() const { return menu_; }

private:
    void fillRecentMenu();

    DevicleForm::MyForm& form_;
    QAction* open_ = nullptr;
    QMenu* menu_ = nullptr;
};
