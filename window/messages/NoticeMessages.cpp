/*
 * Words two notices for the operator in Russian: why a command is waiting, and that another window
 * has the same files open. Both functions turn plain data into finished text and keep no state.
 */
#include "NoticeMessages.h"

#include <QLocale>

namespace messages {

namespace {

// A user or computer the open-folder file leaves empty.
QString orUnknown(const QString& name) {
    return name.isEmpty() ? QStringLiteral("неизвестен") : name;
}

QString fileLockText(const WorkWait& wait) {
    const QString who = wait.holderKnown
                            ? QStringLiteral(" (возможно, пользователь %1, компьютер %2)")
                                  .arg(orUnknown(wait.holderUser), orUnknown(wait.holderHost))
                            : QString();
    // Both values go in by one arg call, so a "%1" inside a file name is not taken for a
    // placeholder. With no known holder %2 becomes nothing.
    return QStringLiteral("Файл «%1» занят другим окном программы или другой программой%2. "
                          "Ожидание… «Отмена» прекращает ожидание.")
        .arg(wait.file, who);
}

} // namespace

QString waitingText(const WorkWait& wait) {
    switch (wait.kind) {
    case WorkWait::Kind::FileLock:
        return fileLockText(wait);
    }
    // Reached only by a kind the switch does not name; the result is then an empty text.
    return {};
}

QString otherWindowText(const OtherWindow& other) {
    const QLocale russian(QLocale::Russian);
    // An invalid time has no date to format, so words take its place.
    const QString since = other.since.isValid()
                              ? russian.toString(other.since, QStringLiteral("d MMMM yyyy, HH:mm"))
                              : QStringLiteral("неизвестно когда");
    return QStringLiteral("Эти файлы уже открыты в другом окне программы (пользователь %1, "
                          "компьютер %2, с %3). Можно продолжать: сохранения обоих окон не "
                          "мешают друг другу, но записи, добавленные в другом окне, появятся здесь "
                          "только после загрузки.")
        .arg(orUnknown(other.user), orUnknown(other.host), since);
}

} // namespace messages
