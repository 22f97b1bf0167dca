#include "FolderPresence.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include "SystemError.h"
#include <unistd.h>

namespace {

QString currentUser() {
    if (const passwd* entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QByteArray describeSelf() {
    QByteArray info;
    info += "user=" + currentUser().toUtf8() + '\n';
    info += "host=" + QSysInfo::machineHostName().toUtf8() + '\n';
    info += "since=" + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + '\n';
    info += "pid=" + QByteArray::number(qint64(::getpid())) + '\n';
    return info;
}

OtherWindow parse(const QByteArray& bytes) {
    OtherWindow other;
    for (const QByteArray& line : bytes.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == "user")
            other.user = value;
        else if (key == "host")
            other.host = value;
        else if (key == "since")
            other.since = QDateTime::fromString(value, Qt::ISODate);
        else if (key == "pid")
            other.pid = value.toLongLong();
    }
    return other;
}

} // namespace

QString FolderPresence::fileName() { return QStringLiteral(".appliance-records.open"); }

FolderPresence::FolderPresence(const QString& folder) {
    const QString path = QDir(folder).filePath(fileName());
    const QByteArray native = QFile::encodeName(path);
    // Never through a link, never waiting on a FIFO; a file that another
    // user made (and this one may only read) still tells of their window
    // and takes this one's shared lock, so that they learn of it too.
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    FileHandle file(::open(native.constData(), O_RDWR | O_CREAT | flags, 0644));
    bool writable = file.isOpen();
    if (!file.isOpen() && errno == EACCES)
        file = FileHandle(::open(native.constData(), O_RDONLY | flags));
    struct stat info {};
    const int error = file.isOpen() ? 0 : errno;
    const mode_t kind = file.isOpen() ? (::fstat(file.get(), &info) == 0 ? info.st_mode : 0)
                                      : kindOfFailedOpen(error);
    if (!file.isOpen() || !S_ISREG(kind)) {
        // A folder that takes no such file goes unannounced; something else
        // in its place is named, since other windows then cannot learn of
        // this one.
        if (kind != 0 && !S_ISREG(kind)) {
            FileFailure failure;
            failure.kind = FileFailure::Kind::PresenceNotRegularFile;
            failure.path = fullPath(path);
            failure.fileKind = kind & S_IFMT;
            refusal_ = std::move(failure);
        }
        return;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (writable && ::fcntl(file.get(), F_OFD_SETLK, &lock) == 0) {
        const QByteArray info = describeSelf();
        if (::ftruncate(file.get(), 0) == 0 && writeWhole(file.get(), info) == 0)
            file_ = std::move(file);
        return;
    }
    // Someone holds it, or this user cannot take it: whether anyone does.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(file.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (held) {
        // Bounded: whatever the file holds, only its first page is read.
        QByteArray bytes(4096, Qt::Uninitialized);
        const ssize_t n = ::pread(file.get(), bytes.data(), std::size_t(bytes.size()), 0);
        bytes.resize(n > 0 ? n : 0);
        other_ = parse(bytes);
    }
    lock.l_type = F_RDLCK;
    if (::fcntl(file.get(), F_OFD_SETLK, &lock) == 0)
        file_ = std::move(file);
}

std::optional<OtherWindow> windowHoldingFolder(const QString& folder) {
    const QString path = QDir(folder).filePath(FolderPresence::fileName());
    FileHandle file(::open(QFile::encodeName(path).constData(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(file.get(), F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return std::nullopt;
    QByteArray bytes(4096, Qt::Uninitialized);
    const ssize_t n = ::pread(file.get(), bytes.data(), std::size_t(bytes.size()), 0);
    bytes.resize(n > 0 ? n : 0);
    return parse(bytes);
}
