#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class FolderPresence;
class QAction;
class QMenu;
class QPushButton;
class QWidget;

// «Папка с записями…» (Ctrl+Shift+O) and «Недавние папки»: which folder's
// six category files the window works on. The window works in its working
// directory, with the file names relative to it, so a folder is entered by
// changing the working directory, which the window does only while no
// command runs (MyForm::switchFolder). The last five folders are
// remembered in the program's settings, the newest first; one that is gone
// is offered greyed, with its path. Where the records live is named in the
// tooltips of the load and save buttons.
//
// The folder's presence lock (FolderPresence.h) is held here: the one of the
// start, then that of each folder entered, the one left let go.
class FolderChoice : public QObject {
    Q_OBJECT
public:
    static constexpr int remembered = 5;

    // `enter` is the window's switch to a folder; its actions go into
    // `window`'s actions and `menuHolder`'s context menu, the folder into
    // the tooltips of `namedOn`.
    FolderChoice(QWidget* window, QWidget* menuHolder, QList<QPushButton*> namedOn,
                 std::function<void(const QString&)> enter);
    ~FolderChoice() override;

    // The window now works in `folder`: remembered first among the recent
    // ones. `place` (PlaceText.h) goes into the tooltips.
    void entered(const QString& folder, const QString& place);
    // Holds `presence` as the current folder's, letting the last one go.
    void holdPresence(std::unique_ptr<FolderPresence> presence);

    QStringList recent() const;
    static QString recentKey();
    QAction* chooseAction() const { return choose; }
    QMenu* recentMenu() const { return menu; }

private:
    void chooseFolder();
    void fillRecentMenu();

    QWidget* window;
    QList<QPushButton*> namedOn;
    QStringList plainTips;
    std::function<void(const QString&)> enter;
    QAction* choose = nullptr;
    QMenu* menu = nullptr;
    std::unique_ptr<FolderPresence> presence;
};
