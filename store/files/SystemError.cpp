#include "SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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
