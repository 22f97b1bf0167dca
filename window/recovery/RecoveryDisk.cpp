/*
 * Puts bytes on the disk through raw descriptors and turns system errors into exceptions by way of
 * throwFailure. An append writes, syncs and closes a descriptor the caller opened; a replacement
 * goes through a temporary file, a sync, a rename and a folder sync, in that order; a read checks
 * the opened file before handing its bytes to decode. No state is kept between calls.
 */
#include "RecoveryDisk.h"

#include "LockedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace recovery {

namespace {

void writeAll(int fd, const QByteArray& bytes, const QString& path) {
    if (const int error = writeWhole(fd, bytes))
        throwFailure(QStringLiteral("запись не удалась"), path, error);
}

} // namespace

void throwFailure(const QString& what, const QString& path, int error) {
    throw std::runtime_error(
        QStringLiteral("Файл восстановления %1: %2 (%3).")
            .arg(QDir::toNativeSeparators(path), what, QString::fromLocal8Bit(std::strerror(error)))
            .toStdString());
}

void syncDirectory(const QString& directory) {
    if (const int error = syncFolder(directory))
        throwFailure(QStringLiteral("папка не записана на диск"), directory, error);
}

// Takes over `fd`: both ways out close it, so the caller must not touch it afterwards. The folder
// is not synced here; a caller that has just created the file does that itself.
void appendDurably(int fd, const QByteArray& bytes, const QString& path) {
    try {
        writeAll(fd, bytes, path);
        if (::fdatasync(fd) != 0)
            throwFailure(QStringLiteral("не записан на диск"), path, errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void replaceFile(const QString& path, const QByteArray& bytes) {
    const QString temporary = path + QStringLiteral(".new");
    const QByteArray name = QFile::encodeName(temporary);
    // A new file of its own, never one found in the place (a crash's
    // leftover goes first; a link there is removed, not followed).
    ::unlink(name.constData());
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwFailure(QStringLiteral("не создаётся"), temporary, errno);
    try {
        writeAll(fd, bytes, temporary);
        // The content must be on the disk before the rename, or a crash could leave `path` naming
        // a file with missing bytes.
        if (::fsync(fd) != 0)
            throwFailure(QStringLiteral("не записан на диск"), temporary, errno);
    } catch (...) {
        ::close(fd);
        ::unlink(name.constData());
        throw;
    }
    ::close(fd);
    if (::rename(name.constData(), QFile::encodeName(path).constData()) != 0) {
        // Saved first, since the unlink below can overwrite errno.
        const int error = errno;
        ::unlink(name.constData());
        throwFailure(QStringLiteral("не заменяется"), path, error);
    }
    // Makes the rename itself durable; when this throws, `path` already holds the new bytes.
    syncDirectory(QFileInfo(path).absolutePath());
}

Contents readFile(const QString& path) {
    // Never through a link, never waiting on a FIFO: only a regular file of
    // this user's reads as a recovery file.
    FileHandle fd(::open(QFile::encodeName(path).constData(),
                         O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen()) {
        if (errno == ENOENT)
            return {};
        throwFailure(QStringLiteral("не читается"), path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throwFailure(QStringLiteral("не читается"), path, errno);
    // Checked on the open descriptor, not on the path, so what is checked is what is read.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        throwFailure(QStringLiteral("не обычный файл этого пользователя"), path, EPERM);
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly))
        throwFailure(QStringLiteral("не читается"), path, EACCES);
    return decode(file.read(info.st_size));
}

} // namespace recovery
