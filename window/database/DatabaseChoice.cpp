#include "DatabaseChoice.h"

#include "DatabaseStorage.h"
#include "LiveChanges.h"
#include "MyForm.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <exception>

DatabaseChoice::DatabaseChoice(DevicleForm::MyForm& form, Objects& store)
    : QObject(&form), form_(form), store_(store) {
    open_ = new QAction(QStringLiteral("Подключение к базе данных…"), this);
    open_->setObjectName(QStringLiteral("connectDatabase"));
    open_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    open_->setShortcutContext(Qt::WindowShortcut);
    open_->setToolTip(QStringLiteral("Работать с записями в базе данных PostgreSQL вместо "
                                     "файлов папки. Ctrl+Shift+D"));
    open_->setProperty("withoutRecords", true);
    connect(open_, &QAction::triggered, this, &DatabaseChoice::openDialog);
    form.addAction(open_);

    menu_ = new QMenu(QStringLiteral("Недавние базы данных"), &form);
    menu_->setObjectName(QStringLiteral("recentDatabases"));
    menu_->setToolTipsVisible(true);
    connect(menu_, &QMenu::aboutToShow, this, &DatabaseChoice::fillRecentMenu);
    menu_->menuAction()->setProperty("withoutRecords", true);
    fillRecentMenu();
    // Beside the folders' entries in the view grid's context menu.
    if (auto* grid = form.findChild<QTableView*>(QStringLiteral("dataGridView1"))) {
        grid->addAction(open_);
        grid->addAction(menu_->menuAction());
    }
}

DatabaseChoice::~DatabaseChoice() = default;

QString DatabaseChoice::recentKey() { return QStringLiteral("databases/recent"); }

QStringList DatabaseChoice::recent() {
    return QSettings().value(recentKey()).toStringList().mid(0, remembered);
}

void DatabaseChoice::remember(const std::string& conninfo) {
    const QString shown = QString::fromStdString(conninfo);
    QStringList all = recent();
    all.removeAll(shown);
    all.prepend(shown);
    QSettings().setValue(recentKey(), all.mid(0, remembered));
}

void DatabaseChoice::fillRecentMenu() {
    menu_->clear();
    for (const QString& conninfo : recent()) {
        QAction* action = menu_->addAction(conninfo);
        action->setToolTip(QStringLiteral("Подключиться к этой базе данных"));
        connect(action, &QAction::triggered, this, [this, conninfo] {
            ChosenConnection chosen;
            chosen.conninfo = conninfo.toStdString();
            connectTo(chosen);
        });
    }
    if (menu_->isEmpty())
        menu_->addAction(QStringLiteral("(пока нет)"))->setEnabled(false);
}

void DatabaseChoice::openDialog() {
    const QStringList last = recent();
    ConnectionDialog dialog(last.isEmpty() ? QString() : last.front(), &form_);
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        connectTo(dialog.chosen());
    } catch (const std::exception& e) {
        QMessageBox::warning(&form_, QStringLiteral("Подключение к базе данных"),
                             QString::fromUtf8(e.what()));
    }
}

void DatabaseChoice::connectTo(const ChosenConnection& connection) {
    if (form_.isBusy() || form_.isWindowModified()) {
        QMessageBox::information(
            &form_, QStringLiteral("Подключение к базе данных"),
            form_.isBusy() ? QStringLiteral("Дождитесь окончания команды и подключитесь снова.")
                           : QStringLiteral("Есть несохранённые изменения: сохраните их, "
                                            "затем подключитесь к базе данных."));
        return;
    }
    useDatabase(connection);
    // The database's records, read as a load reads the files.
    if (auto* load = form_.findChild<QPushButton*>(QStringLiteral("button7")))
        load->click();
}

void DatabaseChoice::useDatabase(const ChosenConnection& connection) {
    remember(connection.conninfo);
    fillRecentMenu();
    delete live_;
    live_ = nullptr;
    auto storage = std::make_unique<DatabaseStorage>(connection.conninfo, connection.password);
    DatabaseStorage& database = *storage;
    form_.useStorage(std::move(storage));
    live_ = new LiveChanges(form_, store_, database, connection.conninfo, connection.password);
}
