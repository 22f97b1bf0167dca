#include "ConflictChoice.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The user, computer and process the folder's open-window file names, when
// a window holds its lock.
struct Holder {
    QString user, host;
    qint64 pid = 0;
};

std::optional<Holder> folderHolder(const QString& folder) {
    const QByteArray path =
        QFile::encodeName(QDir(folder).filePath(QStringLiteral(".appliance-records.open")));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    QByteArray bytes(4096, Qt::Uninitialized);
    const ssize_t n = held ? ::pread(fd, bytes.data(), std::size_t(bytes.size()), 0) : 0;
    ::close(fd);
    if (!held)
        return std::nullopt;
    bytes.resize(n > 0 ? n : 0);
    Holder holder;
    for (const QByteArray& line : bytes.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == "user")
            holder.user = value;
        else if (key == "host")
            holder.host = value;
        else if (key == "pid")
            holder.pid = value.toLongLong();
    }
    return holder;
}

// The fields of a line, one per row: «Цена: 100».
QString fieldsOf(int category, const QByteArray& line) {
    QByteArray text = line;
    if (text.endsWith("\r\n"))
        text.chop(2);
    const QStringList captions = columnCaptions(category);
    const QStringList pieces = QString::fromUtf8(text).split(u';');
    QStringList rows;
    for (qsizetype i = 0; i < captions.size(); ++i)
        rows << QStringLiteral("%1: %2").arg(captions[i],
                                             i < pieces.size() ? pieces[i] : QString());
    return rows.join(u'\n');
}

template <class Leaf>
void askAbout(QWidget* parent, Objects& store, std::size_t position, const LineConflict& conflict,
              const QString& origin) {
    constexpr int k = CategoryTraits<Leaf>::index;
    const QByteArray mine = formatLine(store.queue<Leaf>()[position]);
    const bool removedHere = store.isRemoved(k, position);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Запись изменена и здесь, и в файле"),
                    QString(), QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("conflictQuestion"));
    const QString where =
        QStringLiteral("категории «%1» (файл «%2»)").arg(categoryCaption(k), categoryFileName(k));
    QPushButton* keepMine = nullptr;
    QPushButton* takeTheirs = nullptr;
    QPushButton* restore = nullptr;
    QPushButton* agree = nullptr;
    if (conflict.removedThere) {
        box.setText(QStringLiteral("Строка записи %1 удалена после загрузки %2, а здесь запись "
                                   "исправлена и не сохранена.")
                        .arg(where, origin));
        box.setInformativeText(QStringLiteral("Здесь:\n%1").arg(fieldsOf(k, mine)));
        restore = box.addButton(QStringLiteral("Восстановить"), QMessageBox::AcceptRole);
        agree =
            box.addButton(QStringLiteral("Согласиться с удалением"), QMessageBox::DestructiveRole);
    } else {
        box.setText(QStringLiteral("Строка записи %1 изменена после загрузки %2, а здесь запись "
                                   "тоже исправлена и не сохранена.")
                        .arg(where, origin));
        box.setInformativeText(QStringLiteral("В файле:\n%1\n\nЗдесь%2:\n%3")
                                   .arg(fieldsOf(k, conflict.theirs),
                                        removedHere ? QStringLiteral(" (удалена)") : QString(),
                                        fieldsOf(k, mine)));
        keepMine = box.addButton(QStringLiteral("Оставить мою"), QMessageBox::AcceptRole);
        takeTheirs = box.addButton(QStringLiteral("Взять из файла"), QMessageBox::DestructiveRole);
    }
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
    box.setDefaultButton(cancel);
    box.exec();
    const QAbstractButton* chosen = box.clickedButton();
    if (!chosen || chosen == cancel)
        return;                                // the record waits, still marked
    const QByteArray theirs = conflict.theirs; // the conflict goes below
    store.clearConflict(k, position);
    if (chosen == keepMine) {
        store.setChanged(k, position, true);
    } else if (chosen == takeTheirs) {
        Leaf record;
        QString line = QString::fromUtf8(theirs);
        if (line.endsWith(QStringLiteral("\r\n")))
            line.chop(2);
        readLine(record, line);
        if (removedHere)
            store.restoreRecords(k, {position});
        store.replaceRecord(position, record);
        store.setChanged(k, position, false);
        store.clearOriginalLine(k, position);
    } else if (chosen == restore) {
        // No line of the file is the record's any more: the save appends it.
        store.setChanged(k, position, false);
        store.withQueue(k, [position](auto& q) { q.repend(position); });
    } else if (chosen == agree) {
        store.setChanged(k, position, false);
        store.removeRecords(k, {position});
    }
    store.announceChanges();
    emit store.events().recordChanged(k, position);
}

} // namespace

QString changeOrigin(const QString& folder) {
    const std::optional<Holder> holder = folderHolder(folder);
    if (holder && holder->pid != QCoreApplication::applicationPid())
        return QStringLiteral("другим окном этой программы (возможно, пользователь %1 на "
                              "компьютере %2)")
            .arg(holder->user.isEmpty() ? QStringLiteral("неизвестен") : holder->user,
                 holder->host.isEmpty() ? QStringLiteral("неизвестен") : holder->host);
    return QStringLiteral("другой программой");
}

void resolveConflicts(QWidget* parent, Objects& store, const QString& origin) {
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        const std::map<std::size_t, LineConflict> conflicts = store.conflicts(k);
        for (const auto& [position, conflict] : conflicts)
            askAbout<Leaf>(parent, store, position, conflict, origin);
    });
}
