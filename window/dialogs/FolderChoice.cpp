/*
 * Offers a folder picker and a menu of recent folders, and passes the chosen path to the `enter`
 * callback. Choosing changes nothing here by itself: the list, the menu and the tooltips are
 * updated when the window calls entered afterwards. The recent list lives in QSettings and is read
 * afresh each time, so the menu is rebuilt from it whenever it is about to open.
 */
#include "FolderChoice.h"

#include "FolderPresence.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QWidget>

FolderChoice::FolderChoice(QWidget* window, QWidget* menuHolder, QList<QPushButton*> namedOn,
                           std::function<void(const QString&)> enter)
    : QObject(window), window(window), namedOn(std::move(namedOn)), enter(std::move(enter)) {
    // The original tooltips are kept by button index, so that entered can rebuild each one from
    // scratch. Appending to the current text would pile up a line per folder visited.
    for (const QPushButton* button : this->namedOn)
        plainTips << button->toolTip();
    choose = new QAction(QStringLiteral("Папка с записями…"), this);
    choose->setObjectName(QStringLiteral("chooseFolder"));
    choose->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    choose->setShortcutContext(Qt::WindowShortcut);
    choose->setToolTip(QStringLiteral("Выбрать папку, в которой лежат шесть файлов категорий. "
                                      "Ctrl+Shift+O"));
    choose->setProperty("withoutRecords", true);
    connect(choose, &QAction::triggered, this, &FolderChoice::chooseFolder);
    window->addAction(choose);

    menu = new QMenu(QStringLiteral("Недавние папки"), window);
    menu->setObjectName(QStringLiteral("recentFolders"));
    menu->setToolTipsVisible(true);
    connect(menu, &QMenu::aboutToShow, this, &FolderChoice::fillRecentMenu);
    QAction* recentAction = menu->menuAction();
    recentAction->setProperty("withoutRecords", true);
    fillRecentMenu();
    if (menuHolder) {
        auto* line = new QAction(menuHolder);
        line->setSeparator(true);
        menuHolder->addAction(line);
        menuHolder->addAction(choose);
        menuHolder->addAction(recentAction);
    }
}

// Defined here, where FolderPresence is a complete type, because the unique_ptr member needs that
// to destroy it.
FolderChoice::~FolderChoice() = default;

QString FolderChoice::recentKey() { return QStringLiteral("folders/recent"); }

QStringList FolderChoice::recent() const {
    return QSettings().value(recentKey()).toStringList().mid(0, remembered);
}

// Moves the folder to the front without duplicates. With A, B, C, D, E remembered, entering C
// gives C, A, B, D, E, and entering F gives F, A, B, C, D. The path is made absolute first, so
// that it still holds after the working directory changes.
void FolderChoice::entered(const QString& folder, const QString& place) {
    const QString path = QDir(folder).absolutePath();
    QStringList folders = recent();
    folders.removeAll(path);
    folders.prepend(path);
    QSettings().setValue(recentKey(), folders.mid(0, remembered));
    fillRecentMenu();
    for (qsizetype i = 0; i < namedOn.size(); ++i) {
        const QString tip = plainTips[i];
        namedOn[i]->setToolTip((tip.isEmpty() ? QString() : tip + u'\n') + place);
    }
    window->setAccessibleDescription(QStringLiteral("Учёт бытовой техники; %1").arg(place));
}

void FolderChoice::holdPresence(std::unique_ptr<FolderPresence> held) {
    presence = std::move(held);
}

void FolderChoice::chooseFolder() {
    const QString folder = QFileDialog::getExistingDirectory(
        window, QStringLiteral("Папка с записями"), QDir::currentPath(), QFileDialog::ShowDirsOnly);
    // An empty path means the dialog was cancelled, and the current folder stays.
    if (!folder.isEmpty())
        enter(folder);
}

// Each folder by its path; a folder that is gone greyed, so that the
// operator sees it is not lost by the program but moved or unplugged.
void FolderChoice::fillRecentMenu() {
    menu->clear();
    const QStringList folders = recent();
    const QString current = QDir::currentPath();
    for (const QString& folder : folders) {
        QAction* action = menu->addAction(QDir::toNativeSeparators(folder));
        action->setData(folder);
        const bool there = QFileInfo(folder).isDir();
        action->setEnabled(there);
        action->setCheckable(true);
        // Compared as directories, not as strings, so that a different spelling of the same path
        // can still be ticked.
        action->setChecked(QDir(folder) == QDir(current));
        action->setToolTip(
            there ? QStringLiteral("Открыть записи этой папки")
                  : QStringLiteral("Папки нет: %1").arg(QDir::toNativeSeparators(folder)));
        connect(action, &QAction::triggered, this, [this, folder] { enter(folder); });
    }
    // A disabled placeholder keeps the menu from opening empty before any folder is remembered.
    if (folders.isEmpty())
        menu->addAction(QStringLiteral("(пока нет)"))->setEnabled(false);
    menu->menuAction()->setEnabled(true);
}
