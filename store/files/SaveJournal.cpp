#include "SaveJournal.h"

#include "LockedFile.h"
#include "RussianCounts.h"
#include "StateFolder.h"
#include "SystemError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char magic[] = "ru.applianceshop.Records journal 1";

QString besideFile(const QString& path) {
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() +
           QStringLiteral(".journal");
}

QString inStateFolder(const QString& path) {
    const QFileInfo info(path);
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(target.toUtf8(), QCryptographicHash::Sha1).toHex();
    return programStateFolder() + QStringLiteral("/journals/") + QString::fromLatin1(hash) +
           QStringLiteral(".journal");
}

QByteArray checksum(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// Writes the journal at `journalPath`; the error number on failure.
int writeAt(const QString& journalPath, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(journalPath).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return errno;
    int error = 0;
    error = writeWhole(fd, bytes);
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    ::close(fd);
    if (error != 0) {
        ::unlink(QFile::encodeName(journalPath).constData());
        return error;
    }
    syncFolder(QFileInfo(journalPath).absolutePath());
    return 0;
}

QByteArray serialise(const JournalEntry& entry) {
    QByteArray out;
    out += magic;
    out += "\ncategory=" + QByteArray::number(entry.category);
    out += "\npath=" + entry.filePath.toUtf8().replace('\n', ' ');
    out += "\ndevice=" + QByteArray::number(quint64(entry.device));
    out += "\ninode=" + QByteArray::number(quint64(entry.inode));
    out += "\nold-size=" + QByteArray::number(entry.oldSize);
    out += "\nrecords=" + QByteArray::number(quint64(entry.records));
    out += "\nnote=" + entry.note.toUtf8().replace('\n', ' ');
    if (entry.rewrite)
        out += "\nkind=rewrite";
    out += "\nbatch-size=" + QByteArray::number(entry.batch.size());
    out += "\nbatch-sha1=" + checksum(entry.batch);
    out += "\nend\n";
    out += entry.batch;
    return out;
}

// The journal's entry, or nothing when it is not a whole journal: one torn
// by a crash while it was written, before its batch was appended anywhere.
std::optional<JournalEntry> parse(const QByteArray& bytes) {
    const qsizetype headerEnd = bytes.indexOf("\nend\n");
    if (headerEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = bytes.left(headerEnd).split('\n');
    if (lines.isEmpty() || lines.front() != magic)
        return std::nullopt;
    JournalEntry entry;
    qint64 batchSize = -1;
    QByteArray sha1;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            return std::nullopt;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "category")
            entry.category = value.toInt();
        else if (key == "path")
            entry.filePath = QString::fromUtf8(value);
        else if (key == "device")
            entry.device = dev_t(value.toULongLong());
        else if (key == "inode")
            entry.inode = ino_t(value.toULongLong());
        else if (key == "old-size")
            entry.oldSize = value.toLongLong();
        else if (key == "records")
            entry.records = std::size_t(value.toULongLong());
        else if (key == "note")
            entry.note = QString::fromUtf8(value);
        else if (key == "kind")
            entry.rewrite = value == "rewrite";
        else if (key == "batch-size")
            batchSize = value.toLongLong();
        else if (key == "batch-sha1")
            sha1 = value;
    }
    entry.batch = bytes.mid(headerEnd + 5);
    if (batchSize != entry.batch.size() || checksum(entry.batch) != sha1)
        return std::nullopt;
    return entry;
}

QByteArray readWhole(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads `length` bytes of `fd` from `offset`; fewer at the file's end.
QByteArray readAt(int fd, qint64 offset, qint64 length) {
    QByteArray bytes(length, Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, bytes.data() + done, std::size_t(length - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bytes.resize(done);
    return bytes;
}

// A rewrite cut short: the new content, whole in the journal, goes over the
// file, so that it holds the new lines rather than a mix of old and new.
SettledJournal finishRewrite(int fd, const JournalEntry& entry, SettledJournal result) {
    const QString file = QStringLiteral("«%1»").arg(result.fileName);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size == entry.batch.size() &&
        readAt(fd, 0, info.st_size) == entry.batch) {
        result.keptBatch = true;
        result.message = QStringLiteral("Прерванное сохранение в файл %1 было записано полностью "
                                        "и оставлено.")
                             .arg(file);
        return result;
    }
    if (const int error = overwriteWhole(fd, entry.batch); error != 0) {
        throw std::runtime_error(
            QStringLiteral("Не удалось восстановить файл %1 после прерванного сохранения: %2")
                .arg(file, describeSystemError(error))
                .toStdString());
    }
    result.keptBatch = true;
    result.message = QStringLiteral("Прерванное сохранение в файл %1 завершено: файл переписан "
                                    "так, как его начали переписывать.")
                         .arg(file);
    return result;
}

// What to do with the file, now that the journal says what was appended.
SettledJournal settle(int fd, const QString& path, const JournalEntry& entry) {
    SettledJournal result;
    result.category = entry.category;
    result.fileName = fullPath(path);
    result.records = entry.records;
    result.note = entry.note;
    const QString file = QStringLiteral("«%1»").arg(result.fileName);

    // The inode alone tells a file replaced since: the device number of the
    // same disk may differ after the reboot that follows a power cut (btrfs
    // numbers its subvolumes anew at each mount; LVM, USB and loop disks
    // come back under whatever number is free), and the path already names
    // the file system.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_ino != entry.inode) {
        result.message = QStringLiteral("Файл %1 заменён после прерванного сохранения; "
                                        "его содержимое оставлено как есть.")
                             .arg(file);
        return result;
    }
    const qint64 size = info.st_size;
    if (entry.rewrite)
        return finishRewrite(fd, entry, result);
    const qint64 batchSize = entry.batch.size();
    const QByteArray after = readAt(fd, entry.oldSize, std::min(size - entry.oldSize, batchSize));
    if (size >= entry.oldSize && after.size() == batchSize && after == entry.batch) {
        result.keptBatch = true;
        result.message = QStringLiteral("Прерванное сохранение в файл %1 было записано полностью "
                                        "(%2) и оставлено.")
                             .arg(file, recordsCountText(entry.records));
        return result;
    }
    if (size == entry.oldSize) {
        result.message = QStringLiteral("Прерванное сохранение в файл %1 не успело ничего "
                                        "записать; файл не изменён.")
                             .arg(file);
        return result;
    }
    if (size > entry.oldSize && after.size() < batchSize && entry.batch.startsWith(after)) {
        // Part of the batch, and nothing after it: cut back to the old end.
        if (::ftruncate(fd, entry.oldSize) == 0 && ::fdatasync(fd) == 0) {
            result.cutBack = true;
            result.message =
                QStringLiteral("Прерванное сохранение в файл %1 записало только часть строк; "
                               "они удалены, файл снова такой, каким был до него. Записи (%2) "
                               "не сохранены.")
                    .arg(file, recordsCountText(entry.records));
        } else {
            throw std::runtime_error(
                QStringLiteral("Не удалось восстановить файл %1 после прерванного сохранения: %2")
                    .arg(file, describeSystemError(errno))
                    .toStdString());
        }
        return result;
    }
    result.message = QStringLiteral("Файл %1 изменён другой программой после прерванного "
                                    "сохранения; его содержимое оставлено как есть.")
                         .arg(file);
    return result;
}

} // namespace

QString writeJournal(const QString& path, const JournalEntry& entry) {
    const QByteArray bytes = serialise(entry);
    QString beside = besideFile(path);
    int error = writeAt(beside, bytes);
    if (error == 0)
        return beside;
    // A folder the operator may write files in but not create them, or a
    // disk without a free inode for one more file.
    if (error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT) {
        QString fallback = inStateFolder(path);
        QDir().mkpath(QFileInfo(fallback).absolutePath());
        error = writeAt(fallback, bytes);
        if (error == 0)
            return fallback;
    }
    throw std::runtime_error(QStringLiteral("Не удалось записать журнал сохранения «%1»: %2")
                                 .arg(beside, describeSystemError(error))
                                 .toStdString());
}

void removeJournal(const QString& journalPath) {
    ::unlink(QFile::encodeName(journalPath).constData());
}

bool journalExists(const QString& path) {
    return QFileInfo::exists(besideFile(path)) || QFileInfo::exists(inStateFolder(path));
}

std::optional<SettledJournal> settleJournal(int fd, const QString& path, int category) {
    std::optional<SettledJournal> settled;
    for (const QString& journal : {besideFile(path), inStateFolder(path)}) {
        if (!QFileInfo::exists(journal))
            continue;
        const std::optional<JournalEntry> entry = parse(readWhole(journal));
        if (entry) {
            settled = settle(fd, path, *entry);
        } else if (!settled) {
            // Torn while it was written: its batch was never appended.
            SettledJournal torn;
            torn.category = category;
            torn.fileName = fullPath(path);
            torn.message = QStringLiteral("Прерванное сохранение в файл «%1» не успело ничего "
                                          "записать; файл не изменён.")
                               .arg(torn.fileName);
            settled = torn;
        }
        removeJournal(journal);
    }
    return settled;
}
