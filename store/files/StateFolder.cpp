#include "StateFolder.h"

#include "ProgramId.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

QString programStateFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is to be ignored, as the base directory rules say.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + u'/' + programIdText());
}

namespace {

// Whether the entry at `path`, not followed if it is a link, is a folder
// (or, with `folder` false, a regular file) of this user's.
bool isOwn(const QString& path, bool folder, int* error = nullptr) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (error)
            *error = errno;
        return false;
    }
    const bool kind = folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    if (error)
        *error = kind ? (info.st_uid == ::geteuid() ? 0 : EPERM) : ENOTDIR;
    return kind && info.st_uid == ::geteuid();
}

int makeOne(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) == 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    int error = 0;
    if (!isOwn(folder, true, &error))
        return error;
    struct stat info {};
    if (::lstat(native.constData(), &info) == 0 && (info.st_mode & 07777) != 0700 &&
        ::chmod(native.constData(), 0700) != 0)
        return errno;
    return 0;
}

} // namespace

int makePrivateStateFolder(const QString& folder) {
    const QString root = programStateFolder();
    // The folders above the state folder are the user's desktop's, made as
    // any program makes them.
    QDir().mkpath(QDir(root).absoluteFilePath(QStringLiteral("..")));
    if (const int error = makeOne(root))
        return error;
    const QString cleaned = QDir::cleanPath(folder);
    if (cleaned == root)
        return 0;
    if (QDir::cleanPath(cleaned + QStringLiteral("/..")) != root)
        return EINVAL;
    return makeOne(cleaned);
}

bool isOwnRecoveryFile(const QString& path) {
    const QString root = programStateFolder();
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path ||
        !path.startsWith(root + u'/'))
        return false;
    const QStringList parts = path.mid(root.size() + 1).split(u'/');
    // A folder's subfolder, or a database's (recovery::databaseDirectory).
    static const QRegularExpression folderName(QStringLiteral("^(database-)?[0-9a-f]{16}$"));
    static const QRegularExpression fileName(
        QStringLiteral("^[0-9]+-[0-9]+-[0-9A-Za-z]+\\.pending$"));
    if (parts.size() != 2 || !folderName.match(parts[0]).hasMatch() ||
        !fileName.match(parts[1]).hasMatch())
        return false;
    // A step that is not there yet makes a file that is not there either.
    int error = 0;
    for (const QString& folder : {root, root + u'/' + parts[0]}) {
        if (!isOwn(folder, true, &error))
            return error == ENOENT;
    }
    return isOwn(path, false, &error) || error == ENOENT;
}
