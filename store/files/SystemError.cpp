#include "SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString explanation(int error) {
    switch (error) {
    case ENOSPC:
        return QStringLiteral("на диске не осталось места");
    case EDQUOT:
        return QStringLiteral("исчерпана дисковая квота пользователя");
    case EFBIG:
        return QStringLiteral("файл достиг наибольшего допустимого размера");
    case EACCES:
        return QStringLiteral("нет прав доступа");
    case EPERM:
        return QStringLiteral("действие запрещено (например, файл защищён от изменения)");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case ENOENT:
        return QStringLiteral("файл или папка не найдены");
    case ENOTDIR:
        return QStringLiteral("часть пути — не папка");
    case EISDIR:
        return QStringLiteral("это папка, а не файл");
    case ELOOP:
        return QStringLiteral("слишком много символических ссылок подряд");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя файла");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода (возможно, неисправен диск или потеряна связь "
                              "с сетевой папкой)");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case ENOMEM:
        return QStringLiteral("не хватает памяти");
    case EBUSY:
        return QStringLiteral("файл занят");
    case ETXTBSY:
        return QStringLiteral("файл занят другой программой");
    case ENOLCK:
        return QStringLiteral("файловая система не поддерживает блокировку файлов");
    case EINVAL:
        return QStringLiteral("недопустимая операция для этого файла");
    case ESTALE:
        return QStringLiteral("сетевой файл больше недоступен");
    case EAGAIN:
        return QStringLiteral("ресурс временно недоступен");
    default:
        return QStringLiteral("системная ошибка %1").arg(error);
    }
}

} // namespace

QString describeSystemError(int error) {
    return QStringLiteral("%1 (%2)").arg(explanation(error),
                                         QString::fromLocal8Bit(std::strerror(error)));
}

namespace {

// The working folder, also when it has been deleted under the program: the
// kernel still knows where it was, and says so with " (deleted)".
QString workingFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/cwd", buffer, sizeof buffer - 1);
    if (n <= 0)
        return QDir::currentPath();
    QString folder = QFile::decodeName(QByteArray(buffer, n));
    const QString deleted = QStringLiteral(" (deleted)");
    if (folder.endsWith(deleted))
        folder.chop(deleted.size());
    return folder;
}

} // namespace

QString describeFileKind(mode_t mode) {
    // Each says what to do, too: nothing in the folder's files' places is
    // read or written but a regular file.
    if (S_ISDIR(mode))
        return QStringLiteral("это папка, а не файл; переименуйте или уберите её");
    if (S_ISFIFO(mode))
        return QStringLiteral("это именованный канал, а не обычный файл; удалите его");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("это устройство, а не обычный файл; уберите его из папки");
    if (S_ISLNK(mode))
        return QStringLiteral("это символическая ссылка, а не обычный файл: программа не пишет "
                              "и не читает через ссылки в папке файлов; поставьте на её место "
                              "сам файл");
    if (S_ISSOCK(mode))
        return QStringLiteral("это сокет, а не обычный файл");
    return QStringLiteral("это не обычный файл");
}

mode_t kindOfFailedOpen(int error) {
    if (error == ELOOP)
        return S_IFLNK;
    if (error == EISDIR)
        return S_IFDIR;
    return 0;
}

QString fullPath(const QString& path) {
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(workingFolder() + u'/' + path);
}
