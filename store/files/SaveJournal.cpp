#include "SaveJournal.h"

#include "Categories.h"
#include "FileFailure.h"
#include "FilesLog.h"
#include "LockedFile.h"
#include "StateFolder.h"
#include "SystemError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

constexpr char magic[] = "ru.applianceshop.Records journal 1";

QString besideFile(const QString& path) {
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() +
           QStringLiteral(".journal");
}

QString inStateFolder(const QString& path) {
    // The folder's links are the operator's own and resolved; the file's
    // name is taken as it stands, never followed.
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString target =
        folder.isEmpty() ? info.absoluteFilePath() : folder + u'/' + info.fileName();
    const QByteArray hash =
        QCryptographicHash::hash(target.toUtf8(), QCryptographicHash::Sha1).toHex();
    return programStateFolder() + QStringLiteral("/journals/") + QString::fromLatin1(hash) +
           QStringLiteral(".journal");
}

// A file that a save cut short could not be put right: `path` absolute.
[[noreturn]] void failSettling(const QString& path, int error) {
    FileFailure failure;
    failure.kind = FileFailure::Kind::SettleFailed;
    failure.path = path;
    failure.error = error;
    throw FileError(std::move(failure));
}

QByteArray checksum(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// Writes the journal at `journalPath` as a new file of its own (never over
// what is there, nor through a link); the error number on failure, EEXIST
// when something is in its place.
int writeAt(const QString& journalPath, const QByteArray& bytes, mode_t mode) {
    const int fd = ::open(QFile::encodeName(journalPath).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return errno;
    // The mode as asked, whatever the umask.
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0)
        error = writeWhole(fd, bytes);
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    // Written and flushed already: a failed close loses nothing of it.
    (void)::close(fd);
    if (error != 0) {
        // Best effort: a journal left half written is refused by its checksum.
        (void)::unlink(QFile::encodeName(journalPath).constData());
        return error;
    }
    // A folder that cannot be flushed (some network file systems refuse)
    // still has the journal until a power cut; the save goes on, as it
    // would without a journal, and the log says so.
    if (const int folderError = syncFolder(QFileInfo(journalPath).absolutePath()))
        qCWarning(filesLog).noquote() << QStringLiteral("journal %1: folder not flushed, errno %2")
                                             .arg(journalPath)
                                             .arg(folderError);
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
    if (entry.rewrite) {
        out += "\nkind=rewrite";
        out += "\nold-sha1=" + entry.oldSha1;
        if (!entry.oldContent.isEmpty())
            out += "\nold-bytes=" + QByteArray::number(entry.oldContent.size());
    }
    out += "\nbatch-size=" + QByteArray::number(entry.batch.size());
    out += "\nbatch-sha1=" + checksum(entry.batch);
    out += "\nend\n";
    out += entry.batch;
    if (entry.rewrite)
        out += entry.oldContent;
    return out;
}

// Reads `length` bytes of `fd` from `offset`; fewer at the file's end, or
// where a read fails: what was not read is then judged as missing (a torn
// journal, a batch not in its file), which is what settling does with
// bytes it cannot see.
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

// What a journal's bytes hold.
struct Parsed {
    std::optional<JournalEntry> entry; // none: torn, or refused
    JournalNote refusal;               // why it is refused, when it is
};

JournalNote refusalFor(JournalNote::Refusal why) {
    JournalNote note;
    note.kind = JournalNote::Kind::Refused;
    note.refusal = why;
    return note;
}

// The journal's entry, or nothing when it is not a whole journal: one torn
// by a crash while it was written, before its batch was appended anywhere.
// A whole journal whose fields do not fit the file it lies beside (another
// category, a count beyond its batch, a negative size) is refused; an old
// size beyond the file is a file cut since, which settling leaves as it is.
Parsed parse(const QByteArray& bytes, int category) {
    Parsed parsed;
    const qsizetype headerEnd = bytes.indexOf("\nend\n");
    if (headerEnd < 0 || headerEnd > qsizetype{64} * 1024)
        return parsed;
    const QList<QByteArray> lines = bytes.left(headerEnd).split('\n');
    if (lines.isEmpty() || lines.front() != magic)
        return parsed;
    JournalEntry entry;
    qint64 batchSize = -1;
    qint64 oldBytes = 0;
    QByteArray sha1;
    bool ok = true;
    bool hasCategory = false;
    const auto number = [&ok](const QByteArray& value, auto convert) {
        bool good = false;
        const auto n = convert(value, &good);
        ok = ok && good;
        return n;
    };
    const auto toLong = [](const QByteArray& v, bool* good) { return v.toLongLong(good, 10); };
    const auto toUnsigned = [](const QByteArray& v, bool* good) { return v.toULongLong(good, 10); };
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            return parsed;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "category") {
            entry.category = int(std::clamp<qint64>(number(value, toLong), -1, CategoryCount));
            hasCategory = true;
        } else if (key == "path") {
            entry.filePath = QString::fromUtf8(value);
        } else if (key == "device") {
            entry.device = dev_t(number(value, toUnsigned));
        } else if (key == "inode") {
            entry.inode = ino_t(number(value, toUnsigned));
        } else if (key == "old-size") {
            entry.oldSize = number(value, toLong);
        } else if (key == "records") {
            entry.records = std::size_t(number(value, toUnsigned));
        } else if (key == "note") {
            entry.note = QString::fromUtf8(value);
        } else if (key == "kind") {
            entry.rewrite = value == "rewrite";
        } else if (key == "old-sha1") {
            entry.oldSha1 = value;
        } else if (key == "old-bytes") {
            oldBytes = number(value, toLong);
        } else if (key == "batch-size") {
            batchSize = number(value, toLong);
        } else if (key == "batch-sha1") {
            sha1 = value;
        }
    }
    const qsizetype bodyAt = headerEnd + 5;
    if (batchSize < 0 || oldBytes < 0 || (!entry.rewrite && oldBytes > 0) ||
        bytes.size() - bodyAt != batchSize + oldBytes)
        return parsed;
    entry.batch = bytes.mid(bodyAt, qsizetype(batchSize));
    entry.oldContent = bytes.mid(bodyAt + qsizetype(batchSize));
    if (checksum(entry.batch) != sha1 ||
        (oldBytes > 0 &&
         (oldBytes != entry.oldSize || checksum(entry.oldContent) != entry.oldSha1)))
        return parsed;
    using Refusal = JournalNote::Refusal;
    if (!ok || !hasCategory) {
        parsed.refusal = refusalFor(Refusal::NotANumber);
    } else if (entry.category != category) {
        parsed.refusal = refusalFor(Refusal::OtherCategory);
        parsed.refusal.otherCategory = entry.category;
    } else if (entry.records > std::size_t(entry.batch.count('\n'))) {
        parsed.refusal = refusalFor(Refusal::MoreRecordsThanLines);
    } else if (entry.oldSize < 0) {
        parsed.refusal = refusalFor(Refusal::SizeOutOfRange);
    }
    if (parsed.refusal.refusal != Refusal::None)
        return parsed;
    // The note names the recovery file to drop the settled records from:
    // only ever one of this user's own (a journal of another user names
    // theirs, which this program does not touch).
    if (!isOwnRecoveryFile(entry.note))
        entry.note.clear();
    parsed.entry = std::move(entry);
    return parsed;
}

// Whether the account `uid` may write the category file described by
// `file` without any journal: then a journal of theirs can do no more than
// they could do anyway.
bool couldWriteTheFile(uid_t uid, const struct stat& file) {
    if (uid == ::geteuid() || uid == 0 || uid == file.st_uid || (file.st_mode & S_IWOTH) != 0)
        return true;
    if ((file.st_mode & S_IWGRP) == 0)
        return false;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    if (found->pw_gid == file.st_gid)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(std::size_t(count));
    return std::find(groups.begin(), groups.end(), file.st_gid) != groups.end();
}

QString accountName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// A journal as found at its place: what is there, read only when it may be
// trusted.
struct FoundJournal {
    bool present = false;
    JournalNote refusal; // why it is not read, when it is not
    QByteArray bytes;
    struct stat info {};
};

FoundJournal readJournal(const QString& journal, const struct stat& file) {
    FoundJournal found;
    FileHandle fd(::open(QFile::encodeName(journal).constData(),
                         O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen()) {
        if (errno == ENOENT)
            return found;
        using Refusal = JournalNote::Refusal;
        found.present = true;
        const int error = errno;
        struct stat info {};
        if (::lstat(QFile::encodeName(journal).constData(), &info) == 0)
            found.info = info;
        if (const mode_t kind = kindOfFailedOpen(error)) {
            found.refusal = refusalFor(Refusal::NotRegularFile);
            found.refusal.fileKind = kind;
        } else {
            found.refusal = refusalFor(Refusal::NotOpened);
            found.refusal.error = error;
        }
        return found;
    }
    using Refusal = JournalNote::Refusal;
    found.present = true;
    if (::fstat(fd.get(), &found.info) != 0) {
        found.refusal = refusalFor(Refusal::NotInspected);
        found.refusal.error = errno;
        return found;
    }
    if (!S_ISREG(found.info.st_mode)) {
        found.refusal = refusalFor(Refusal::NotRegularFile);
        found.refusal.fileKind = found.info.st_mode & S_IFMT;
        return found;
    }
    if (!couldWriteTheFile(found.info.st_uid, file)) {
        found.refusal = refusalFor(Refusal::ForeignOwner);
        found.refusal.owner = accountName(found.info.st_uid);
        return found;
    }
    // A rewrite's journal holds the new content and the old one.
    if (found.info.st_size > 2 * file.st_size + journalSlack) {
        found.refusal = refusalFor(Refusal::TooLarge);
        return found;
    }
    found.bytes = readAt(fd.get(), 0, found.info.st_size);
    return found;
}

// The journals this process has named or settled already, by what they
// are on the disk, so that each is named once however often it is found,
// and never settled twice.
using JournalIdentity = std::tuple<dev_t, ino_t, qint64, qint64, qint64>;

JournalIdentity identityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, qint64(info.st_size), qint64(info.st_mtim.tv_sec),
            qint64(info.st_mtim.tv_nsec)};
}

std::mutex seenMutex;
std::set<JournalIdentity>& seenJournals() {
    static std::set<JournalIdentity> seen;
    return seen;
}

QString settledListPath() { return programStateFolder() + QStringLiteral("/settled-journals"); }

QByteArray identityLine(const JournalIdentity& id) {
    return QByteArray::number(quint64(std::get<0>(id))) + ' ' +
           QByteArray::number(quint64(std::get<1>(id))) + ' ' +
           QByteArray::number(std::get<2>(id)) + ' ' + QByteArray::number(std::get<3>(id)) + ' ' +
           QByteArray::number(std::get<4>(id));
}

// Whether the journal was named or settled before: in this process, or (a
// journal settled that could not be removed) by an earlier run of this user.
bool seenBefore(const JournalIdentity& id) {
    {
        const std::lock_guard lock(seenMutex);
        if (seenJournals().count(id) > 0)
            return true;
    }
    FileHandle list(::open(QFile::encodeName(settledListPath()).constData(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!list.isOpen() || ::fstat(list.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid())
        return false;
    const QByteArray bytes = readAt(list.get(), 0, std::min<qint64>(info.st_size, 1 << 20));
    return bytes.split('\n').contains(identityLine(id));
}

void remember(const JournalIdentity& id, bool forGood) {
    {
        const std::lock_guard lock(seenMutex);
        seenJournals().insert(id);
    }
    if (!forGood || makePrivateStateFolder(programStateFolder()) != 0)
        return;
    FileHandle list(::open(QFile::encodeName(settledListPath()).constData(),
                           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                           0600));
    // Flushed with the folder's entry for the list, so that a power cut
    // does not take the memory back. Not remembered, the journal could be
    // settled again by a later run, over what was saved since: nothing
    // more can be done about it here than to say so in the log.
    int error = list.isOpen() ? writeWhole(list.get(), identityLine(id) + '\n') : errno;
    if (error == 0 && ::fdatasync(list.get()) != 0)
        error = errno;
    if (error == 0)
        error = syncFolder(programStateFolder());
    if (error != 0)
        qCWarning(filesLog).noquote()
            << QStringLiteral("settled journal not remembered for good in %1, errno %2")
                   .arg(settledListPath())
                   .arg(error);
}

JournalNote noteOf(JournalNote::Kind kind, std::size_t records = 0) {
    JournalNote note;
    note.kind = kind;
    note.records = records;
    return note;
}

// A rewrite cut short: the new content, whole in the journal, goes over the
// file, followed by what was appended since the rewrite began, so that it
// holds the new lines rather than a mix of old and new. Only a file that
// the rewrite itself can have left is finished: within the old and the new
// content's length each byte is the new one or the old one (the rewrite
// writes the new content over the old in place); a file written since is
// left as it is.
SettledJournal finishRewrite(int fd, const JournalEntry& entry, SettledJournal result) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        failSettling(result.fileName, errno);
    const QByteArray& fresh = entry.batch;
    const QByteArray& old = entry.oldContent;
    const bool oldKnown = old.size() == entry.oldSize;
    const qint64 size = info.st_size;
    const qint64 region = std::max<qint64>(fresh.size(), entry.oldSize);
    const QByteArray head = readAt(fd, 0, std::min(size, region));
    const auto complete = [&] {
        result.keptBatch = true;
        result.notes.push_back(noteOf(JournalNote::Kind::RewriteKept));
        return result;
    };
    if (head.size() >= fresh.size() && head.startsWith(fresh)) {
        // The new content is in place. Cut short just before the old end
        // was cut off, with nothing appended, the old end still follows.
        if (oldKnown && fresh.size() < old.size() && size == old.size() &&
            head.mid(fresh.size()) == old.mid(fresh.size())) {
            if (::ftruncate(fd, off_t(fresh.size())) != 0 || ::fdatasync(fd) != 0)
                failSettling(result.fileName, errno);
        }
        return complete();
    }
    for (qsizetype i = 0; i < head.size(); ++i) {
        const bool isNew = i < fresh.size() && head[i] == fresh[i];
        const bool isOld = oldKnown && i < old.size() && head[i] == old[i];
        if (!isNew && !isOld) {
            result.notes.push_back(noteOf(JournalNote::Kind::ChangedSince));
            return result;
        }
    }
    // What lies after both contents' length was appended since the rewrite
    // began: it stays after the new content.
    if (const int error = overwriteKeepingAppended(fd, fresh, region); error != 0) {
        failSettling(result.fileName, error);
    }
    result.keptBatch = true;
    result.notes.push_back(noteOf(JournalNote::Kind::RewriteFinished));
    return result;
}

// What to do with the file, now that the journal says what was appended.
SettledJournal settle(int fd, const QString& path, const JournalEntry& entry) {
    SettledJournal result;
    result.category = entry.category;
    result.fileName = fullPath(path);
    result.records = entry.records;
    result.note = entry.note;

    // The inode alone tells a file replaced since: the device number of the
    // same disk may differ after the reboot that follows a power cut (btrfs
    // numbers its subvolumes anew at each mount; LVM, USB and loop disks
    // come back under whatever number is free), and the path already names
    // the file system.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_ino != entry.inode) {
        result.notes.push_back(noteOf(JournalNote::Kind::FileReplaced));
        return result;
    }
    const qint64 size = info.st_size;
    if (entry.rewrite)
        return finishRewrite(fd, entry, result);
    const qint64 batchSize = entry.batch.size();
    const QByteArray after = readAt(fd, entry.oldSize, std::min(size - entry.oldSize, batchSize));
    if (size >= entry.oldSize && after.size() == batchSize && after == entry.batch) {
        result.keptBatch = true;
        result.notes.push_back(noteOf(JournalNote::Kind::BatchKept, entry.records));
        return result;
    }
    if (size == entry.oldSize) {
        result.notes.push_back(noteOf(JournalNote::Kind::NothingWritten));
        return result;
    }
    if (size > entry.oldSize && after.size() < batchSize && entry.batch.startsWith(after)) {
        // Part of the batch, and nothing after it: cut back to the old end.
        if (::ftruncate(fd, entry.oldSize) == 0 && ::fdatasync(fd) == 0) {
            result.cutBack = true;
            result.notes.push_back(noteOf(JournalNote::Kind::BatchCutBack, entry.records));
        } else {
            failSettling(result.fileName, errno);
        }
        return result;
    }
    result.notes.push_back(noteOf(JournalNote::Kind::ChangedByOther));
    return result;
}

} // namespace

namespace {

const char* kindName(JournalNote::Kind kind) {
    using Kind = JournalNote::Kind;
    switch (kind) {
    case Kind::BatchKept:
        return "BatchKept";
    case Kind::RewriteKept:
        return "RewriteKept";
    case Kind::RewriteFinished:
        return "RewriteFinished";
    case Kind::NothingWritten:
        return "NothingWritten";
    case Kind::BatchCutBack:
        return "BatchCutBack";
    case Kind::FileReplaced:
        return "FileReplaced";
    case Kind::ChangedSince:
        return "ChangedSince";
    case Kind::ChangedByOther:
        return "ChangedByOther";
    case Kind::Refused:
        return "Refused";
    case Kind::NotRemoved:
        return "NotRemoved";
    }
    return "Unknown";
}

const char* refusalName(JournalNote::Refusal refusal) {
    using Refusal = JournalNote::Refusal;
    switch (refusal) {
    case Refusal::None:
        return "None";
    case Refusal::NotOpened:
        return "NotOpened";
    case Refusal::NotInspected:
        return "NotInspected";
    case Refusal::NotRegularFile:
        return "NotRegularFile";
    case Refusal::ForeignOwner:
        return "ForeignOwner";
    case Refusal::TooLarge:
        return "TooLarge";
    case Refusal::NotANumber:
        return "NotANumber";
    case Refusal::OtherCategory:
        return "OtherCategory";
    case Refusal::MoreRecordsThanLines:
        return "MoreRecordsThanLines";
    case Refusal::SizeOutOfRange:
        return "SizeOutOfRange";
    }
    return "Unknown";
}

} // namespace

QString technicalText(const JournalNote& note) {
    QString text = QString::fromLatin1(kindName(note.kind));
    if (note.refusal != JournalNote::Refusal::None)
        text += QStringLiteral(" (%1)").arg(QString::fromLatin1(refusalName(note.refusal)));
    if (!note.journal.isEmpty())
        text += u' ' + note.journal;
    if (note.records > 0)
        text += QStringLiteral(", %1 records").arg(note.records);
    if (note.error != 0)
        text += QStringLiteral(", errno %1").arg(note.error);
    if (!note.owner.isEmpty())
        text += QStringLiteral(", owner %1").arg(note.owner);
    return text;
}

QString writeJournal(const QString& path, const JournalEntry& entry) {
    const QByteArray bytes = serialise(entry);
    QString beside = besideFile(path);
    // Readable by those who may read the file, writable by the saver alone.
    int error = writeAt(beside, bytes, (entry.fileMode & 0444) | 0200);
    if (error == 0)
        return beside;
    // A folder the operator may write files in but not create them, a disk
    // without a free inode for one more file, or a journal in the place
    // that this save may not settle or remove (another user's, or no file).
    if (error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT ||
        error == EEXIST || error == ELOOP || error == EISDIR) {
        QString fallback = inStateFolder(path);
        error = makePrivateStateFolder(QFileInfo(fallback).absolutePath());
        if (error == 0) {
            error = writeAt(fallback, bytes, 0600);
            // The state folder is this user's alone: what is in the place
            // there is a journal of theirs that no settle took.
            if (error == EEXIST && ::unlink(QFile::encodeName(fallback).constData()) == 0)
                error = writeAt(fallback, bytes, 0600);
        }
        if (error == 0)
            return fallback;
    }
    FileFailure failure;
    failure.kind = FileFailure::Kind::JournalNotWritten;
    failure.path = fullPath(path);
    failure.otherPath = beside;
    failure.error = error;
    throw FileError(std::move(failure));
}

int removeJournal(const QString& journalPath) {
    if (::unlink(QFile::encodeName(journalPath).constData()) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

void dropJournal(const QString& journalPath) {
    if (const int error = removeJournal(journalPath))
        qCWarning(filesLog).noquote()
            << QStringLiteral("journal %1: not removed, errno %2").arg(journalPath).arg(error);
}

namespace {

bool entryExists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

bool journalExists(const QString& path) {
    return entryExists(besideFile(path)) || entryExists(inStateFolder(path));
}

std::optional<SettledJournal> settleJournal(int fd, const QString& path, int category) {
    std::optional<SettledJournal> settled;
    struct stat file {};
    if (::fstat(fd, &file) != 0)
        return settled;
    const auto report = [&](JournalNote note) {
        const bool refused = note.kind == JournalNote::Kind::Refused;
        if (!settled) {
            settled = SettledJournal{};
            settled->category = category;
            settled->fileName = fullPath(path);
            settled->refused = refused;
        }
        settled->notes.push_back(std::move(note));
    };
    for (const QString& journal : {besideFile(path), inStateFolder(path)}) {
        FoundJournal found = readJournal(journal, file);
        if (!found.present)
            continue;
        const JournalIdentity identity = identityOf(found.info);
        if (seenBefore(identity))
            continue; // named once already, or settled and left where it was
        const QString named = fullPath(journal);
        const auto refuse = [&](JournalNote why) {
            remember(identity, false);
            why.journal = named;
            why.stateFolder = programStateFolder();
            report(std::move(why));
        };
        if (found.refusal.refusal != JournalNote::Refusal::None) {
            refuse(found.refusal);
            continue;
        }
        const Parsed parsed = parse(found.bytes, category);
        if (parsed.refusal.refusal != JournalNote::Refusal::None) {
            refuse(parsed.refusal);
            continue;
        }
        if (parsed.entry) {
            SettledJournal done = settle(fd, path, *parsed.entry);
            if (!settled)
                settled = std::move(done);
            else
                settled->notes.insert(settled->notes.end(), done.notes.begin(), done.notes.end());
        } else if (!settled) {
            // Torn while it was written: its batch was never appended.
            report(noteOf(JournalNote::Kind::NothingWritten));
        }
        if (const int error = removeJournal(journal); error != 0) {
            // Settled once, never again: its content is older than what
            // any later save writes.
            remember(identity, true);
            JournalNote kept = noteOf(JournalNote::Kind::NotRemoved);
            kept.journal = named;
            kept.error = error;
            kept.owner = accountName(found.info.st_uid);
            report(std::move(kept));
        }
    }
    if (settled) {
        const char* outcome = settled->refused     ? "refused"
                              : settled->keptBatch ? "batch kept"
                              : settled->cutBack   ? "batch cut off"
                                                   : "nothing to keep";
        QStringList notes;
        for (const JournalNote& note : settled->notes)
            notes << technicalText(note);
        if (settled->refused)
            qCWarning(filesLog).noquote() << "settle" << settled->fileName << outcome << "-"
                                          << notes.join(QStringLiteral("; "));
        else
            qCInfo(filesLog).noquote()
                << "settle" << settled->fileName << outcome << "-" << settled->records << "records,"
                << notes.join(QStringLiteral("; "));
    }
    return settled;
}
