/*
 * Asks the operator about each record corrected here whose line in the file was changed or removed
 * meanwhile, and carries the answer out in the store. resolveConflicts() walks the categories and
 * shows one box per conflict; the button chosen becomes a ConflictAnswer, which answerConflict()
 * applies through the typed applyAnswer(). The wording of who made the change comes from
 * changeOrigin(), which probes the lock on the folder's open-window file and reads the holder's
 * name from it. A cancelled box leaves its conflict in the store.
 */
#include "ConflictChoice.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace {

// The user, computer and process the folder's open-window file names, when
// a window holds its lock.
struct Holder {
    QString user, host;
    qint64 pid = 0;
};

// Gives nothing when the file cannot be opened or no conflicting lock is held on it: the names in
// the file count only while someone holds the lock.
std::optional<Holder> folderHolder(const QString& folder) {
    const QByteArray path =
        QFile::encodeName(QDir(folder).filePath(QStringLiteral(".appliance-records.open")));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct flock probe {};
    // A read lock is probed for, so only another's write lock stands in its way; fcntl then
    // overwrites l_type with that lock's type, or with F_UNLCK when there is none.
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    QByteArray bytes(4096, Qt::Uninitialized);
    const ssize_t n = held ? ::pread(fd, bytes.data(), std::size_t(bytes.size()), 0) : 0;
    ::close(fd);
    if (!held)
        return std::nullopt;
    // An empty or failed read still gives a Holder, with empty names and pid 0: the lock alone
    // shows that someone has the file.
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
    // The rows follow the captions, not the line: with three captions, «A;100» gives a third row
    // with an empty value, and pieces past the last caption are not shown.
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
    // Holds only the buttons that carry an answer; «Отмена» is left out, so a failed lookup of the
    // clicked button means a cancel.
    std::map<const QAbstractButton*, ConflictAnswer> answers;
    if (conflict.removedThere) {
        box.setText(QStringLiteral("Строка записи %1 удалена после загрузки %2, а здесь запись "
                                   "исправлена и не сохранена.")
                        .arg(where, origin));
        box.setInformativeText(QStringLiteral("Здесь:\n%1").arg(fieldsOf(k, mine)));
        answers[box.addButton(QStringLiteral("Восстановить"), QMessageBox::AcceptRole)] =
            ConflictAnswer::Restore;
        answers[box.addButton(QStringLiteral("Согласиться с удалением"),
                              QMessageBox::DestructiveRole)] = ConflictAnswer::AgreeToRemoval;
    } else {
        box.setText(QStringLiteral("Строка записи %1 изменена после загрузки %2, а здесь запись "
                                   "тоже исправлена и не сохранена.")
                        .arg(where, origin));
        box.setInformativeText(QStringLiteral("В файле:\n%1\n\nЗдесь%2:\n%3")
                                   .arg(fieldsOf(k, conflict.theirs),
                                        removedHere ? QStringLiteral(" (удалена)") : QString(),
                                        fieldsOf(k, mine)));
        answers[box.addButton(QStringLiteral("Оставить мою"), QMessageBox::AcceptRole)] =
            ConflictAnswer::KeepMine;
        answers[box.addButton(QStringLiteral("Взять из файла"), QMessageBox::DestructiveRole)] =
            ConflictAnswer::TakeTheirs;
    }
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
    // Return and Escape both cancel, so neither key can discard one of the versions by accident.
    box.setDefaultButton(cancel);
    box.exec();
    const auto chosen = answers.find(box.clickedButton());
    if (chosen == answers.end())
        return; // «Отмена»: the record waits, still marked
    answerConflict(store, k, position, chosen->second);
}

template <class Leaf>
void applyAnswer(Objects& store, std::size_t position, ConflictAnswer answer) {
    constexpr int k = CategoryTraits<Leaf>::index;
    // An answer for a record that has no conflict changes nothing.
    const LineConflict* conflict = store.conflictAt(k, position);
    if (!conflict)
        return;
    // Copied before clearConflict(), as the pointer leads to the conflict about to be cleared.
    const QByteArray theirs = conflict->theirs;
    const bool removedHere = store.isRemoved(k, position);
    store.clearConflict(k, position);
    switch (answer) {
    case ConflictAnswer::KeepMine:
        store.setChanged(k, position, true);
        break;
    case ConflictAnswer::TakeTheirs: {
        // The file's line is parsed into a fresh record first. A record removed here is brought
        // back before its content is replaced, and it ends unmarked, since it now holds what the
        // file has.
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
        break;
    }
    case ConflictAnswer::Restore:
        // No line of the file is the record's any more: the save appends it.
        store.setChanged(k, position, false);
        store.withQueue(k, [position](auto& q) { q.repend(position); });
        break;
    case ConflictAnswer::AgreeToRemoval:
        store.setChanged(k, position, false);
        store.removeRecords(k, {position});
        break;
    }
    // Listeners hear of the change last, once the record has its final state.
    store.announceChanges();
    emit store.events().recordChanged(k, position);
}

} // namespace

QString changeOrigin(const QString& folder) {
    const std::optional<Holder> holder = folderHolder(folder);
    // Open file description locks clash even within one process, so the lock found may be this
    // process's own; the pid rules that out, and the change is then put down to another program.
    if (holder && holder->pid != QCoreApplication::applicationPid())
        return QStringLiteral("другим окном этой программы (возможно, пользователь %1 на "
                              "компьютере %2)")
            .arg(holder->user.isEmpty() ? QStringLiteral("неизвестен") : holder->user,
                 holder->host.isEmpty() ? QStringLiteral("неизвестен") : holder->host);
    return QStringLiteral("другой программой");
}

void answerConflict(Objects& store, int category, std::size_t position, ConflictAnswer answer) {
    visitCategory(category, [&]<class Leaf>(std::type_identity<Leaf>) {
        applyAnswer<Leaf>(store, position, answer);
    });
}

void resolveConflicts(QWidget* parent, Objects& store, const QString& origin) {
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        // A copy, because each answer clears its conflict in the store while the loop is still
        // running over them.
        const std::map<std::size_t, LineConflict> conflicts = store.conflicts(k);
        for (const auto& [position, conflict] : conflicts)
            askAbout<Leaf>(parent, store, position, conflict, origin);
    });
}
