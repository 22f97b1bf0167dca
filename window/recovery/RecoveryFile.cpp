#include "RecoveryFile.h"

#include "CategoryLine.h"
#include "LockedFile.h"
#include "StateFolder.h"
#include "TextBridge.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace recovery {

namespace {

const QString pendingSuffix = QStringLiteral(".pending");
const QString claimedMark = QStringLiteral(".claimed-");
const QString declinedMark = QStringLiteral(".declined-");

[[noreturn]] void fail(const QString& what, const QString& path, int error) {
    throw std::runtime_error(
        QStringLiteral("Файл восстановления %1: %2 (%3).")
            .arg(QDir::toNativeSeparators(path), what, QString::fromLocal8Bit(std::strerror(error)))
            .toStdString());
}

constexpr std::array<quint32, 256> crcTable() {
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

quint32 crc32(QByteArrayView bytes) {
    static constexpr std::array<quint32, 256> table = crcTable();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ static_cast<quint8>(b)) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray readSmallFile(const char* path) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The start time of process `pid` in clock ticks since the boot (field 22
// of /proc/<pid>/stat), or nothing when there is no such process.
std::optional<quint64> startTicksOf(qint64 pid) {
    const QByteArray stat = readSmallFile(QByteArray("/proc/" + QByteArray::number(pid) + "/stat"));
    // The command name, in parentheses, may itself hold spaces and parentheses.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    constexpr qsizetype startField = 22 - 3; // the fields after the name start at the third
    if (fields.size() <= startField)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields[startField].toULongLong(&ok);
    return ok ? std::optional(ticks) : std::nullopt;
}

QString currentBoot() {
    static const QString boot =
        QString::fromLatin1(readSmallFile("/proc/sys/kernel/random/boot_id").trimmed())
            .remove(u'-')
            .left(8);
    return boot.isEmpty() ? QStringLiteral("0") : boot;
}

void syncDirectory(const QString& directory) {
    if (const int error = syncFolder(directory))
        fail(QStringLiteral("папка не записана на диск"), directory, error);
}

void writeAll(int fd, const QByteArray& bytes, const QString& path) {
    if (const int error = writeWhole(fd, bytes))
        fail(QStringLiteral("запись не удалась"), path, error);
}

// Appends `bytes` through `fd`, on the disk before it returns, and closes
// `fd` whatever happens.
void appendDurably(int fd, const QByteArray& bytes, const QString& path) {
    try {
        writeAll(fd, bytes, path);
        if (::fdatasync(fd) != 0)
            fail(QStringLiteral("не записан на диск"), path, errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

QByteArray crcText(QByteArrayView body) {
    return QByteArray::number(crc32(body), 16).rightJustified(8, '0');
}

QByteArray encodeAll(const std::vector<Entry>& entries) {
    QByteArray bytes;
    for (const Entry& entry : entries)
        bytes += encode(entry);
    return bytes;
}

} // namespace

Instance Instance::current() {
    Instance self;
    self.pid = ::getpid();
    self.startTicks = startTicksOf(self.pid).value_or(0);
    self.boot = currentBoot();
    return self;
}

QString Instance::stem() const {
    return QStringLiteral("%1-%2-%3").arg(pid).arg(startTicks).arg(boot);
}

std::optional<Instance> Instance::owning(const QString& fileName) {
    if (fileName.contains(declinedMark) ||
        !(fileName.endsWith(pendingSuffix) || fileName.contains(claimedMark)))
        return std::nullopt;
    const QStringList parts = fileName.section(u'.', 0, 0).split(u'-');
    if (parts.size() != 3)
        return std::nullopt;
    Instance owner;
    bool pidOk = false;
    bool ticksOk = false;
    owner.pid = parts[0].toLongLong(&pidOk);
    owner.startTicks = parts[1].toULongLong(&ticksOk);
    owner.boot = parts[2];
    if (!pidOk || !ticksOk || owner.pid <= 0 || owner.boot.isEmpty())
        return std::nullopt;
    return owner;
}

bool Instance::running() const { return boot == currentBoot() && startTicksOf(pid) == startTicks; }

QString folderDirectory(const QString& folder) {
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath().isEmpty()
                                  ? QDir::cleanPath(info.absoluteFilePath())
                                  : info.canonicalFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return programStateFolder() + u'/' + QString::fromLatin1(hash);
}

QByteArray encode(const Entry& entry) {
    const QByteArray body = QByteArray::number(entry.category) + ' ' + entry.line;
    return crcText(body) + ' ' + body + '\n';
}

Contents decode(const QByteArray& bytes) {
    Contents contents;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) { // the last write was cut short
            ++contents.damagedLines;
            break;
        }
        const QByteArrayView line(bytes.constData() + start, end - start);
        start = end + 1;
        // "cccccccc b k offset size sha1 records": a batch a save was about
        // to append, with the CRC of what follows it.
        if (line.size() >= 11 && line[8] == ' ' && line[9] == 'b' && line[10] == ' ') {
            const QByteArrayView body = line.sliced(9);
            const QList<QByteArray> fields = body.toByteArray().split(' ');
            bool ok = line.first(8) == crcText(body) && fields.size() == 6;
            Batch batch;
            if (ok) {
                bool good[4] = {};
                batch.category = fields[1].toInt(&good[0]);
                batch.offset = fields[2].toLongLong(&good[1]);
                batch.size = fields[3].toLongLong(&good[2]);
                batch.sha1 = fields[4];
                batch.records = std::size_t(fields[5].toULongLong(&good[3]));
                ok = good[0] && good[1] && good[2] && good[3] && batch.category >= 0 &&
                     batch.category < CategoryCount && batch.offset >= 0 && batch.size > 0;
            }
            if (ok) {
                batch.entriesBefore = std::size_t(
                    std::count_if(contents.entries.begin(), contents.entries.end(),
                                  [&](const Entry& e) { return e.category == batch.category; }));
                contents.batches.push_back(batch);
            } else {
                ++contents.damagedLines;
            }
            continue;
        }
        // "cccccccc k line": the CRC of "k line", then the category index.
        bool ok = line.size() >= 11 && line[8] == ' ' && line[10] == ' ';
        const int category = ok ? line[9] - '0' : -1;
        ok = ok && category >= 0 && category < CategoryCount;
        if (ok) {
            const QByteArrayView body = line.sliced(9);
            ok = line.first(8) == crcText(body);
            if (ok)
                contents.entries.push_back({category, body.sliced(2).toByteArray()});
        }
        if (!ok)
            ++contents.damagedLines;
    }
    return contents;
}

Batch batchOf(int category, qint64 offset, const QByteArray& bytes, std::size_t records) {
    return {category,     offset,
            bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex(),
            records,      0};
}

QByteArray encode(const Batch& batch) {
    const QByteArray body = "b " + QByteArray::number(batch.category) + ' ' +
                            QByteArray::number(batch.offset) + ' ' +
                            QByteArray::number(batch.size) + ' ' + batch.sha1 + ' ' +
                            QByteArray::number(quint64(batch.records));
    return crcText(body) + ' ' + body + '\n';
}

namespace {

// Whether the category file at `path` holds the batch at its place.
bool holdsBatch(const QString& path, const Batch& batch) {
    FileHandle fd(::open(QFile::encodeName(path).constData(),
                         O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < batch.offset + batch.size || batch.size > (qint64{1} << 31))
        return false;
    QByteArray bytes(qsizetype(batch.size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < batch.size) {
        const ssize_t n = ::pread(fd.get(), bytes.data() + done, std::size_t(batch.size - done),
                                  off_t(batch.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex() == batch.sha1;
}

} // namespace

std::size_t dropBatchesInFiles(Contents& contents, const CategoryFileNames& fileNames) {
    // Of each category, the entries up to the furthest batch found.
    std::array<std::size_t, CategoryCount> drop{};
    for (const Batch& batch : contents.batches) {
        const auto k = std::size_t(batch.category);
        const std::size_t last = std::min(batch.records, batch.entriesBefore);
        if (last > drop[k] && holdsBatch(fileNames[k], batch))
            drop[k] = last;
    }
    std::array<std::size_t, CategoryCount> left = drop;
    std::vector<Entry> kept;
    std::size_t dropped = 0;
    for (Entry& entry : contents.entries) {
        std::size_t& n = left[std::size_t(entry.category)];
        if (n > 0) {
            --n;
            ++dropped;
        } else {
            kept.push_back(std::move(entry));
        }
    }
    contents.entries = std::move(kept);
    contents.batches.clear();
    return dropped;
}

Contents readFile(const QString& path) {
    // Never through a link, never waiting on a FIFO: only a regular file of
    // this user's reads as a recovery file.
    FileHandle fd(::open(QFile::encodeName(path).constData(),
                         O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen()) {
        if (errno == ENOENT)
            return {};
        fail(QStringLiteral("не читается"), path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail(QStringLiteral("не читается"), path, errno);
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        fail(QStringLiteral("не обычный файл этого пользователя"), path, EPERM);
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly))
        fail(QStringLiteral("не читается"), path, EACCES);
    return decode(file.read(info.st_size));
}

Entry entryOf(const Objects& store, int category, std::size_t position) {
    Entry entry{category, {}};
    store.withQueue(category, [&](const auto& queue) {
        appendFormattedLine(entry.line, queue[position], textbridge::narrowIsUtf8());
    });
    entry.line.chop(2); // CR LF
    return entry;
}

std::vector<Entry> pendingEntries(const Objects& store) {
    std::vector<Entry> entries;
    for (int k = 0; k < CategoryCount; ++k) {
        store.withQueue(k, [&](const auto& queue) {
            for (const std::size_t position : queue.pending())
                entries.push_back(entryOf(store, k, position));
        });
    }
    return entries;
}

void pushPending(Objects& store, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        visitCategory(entry.category, [&]<class Leaf>(std::type_identity<Leaf>) {
            Leaf record;
            readLine(record, QString::fromUtf8(entry.line));
            store.pushPending(record);
        });
    }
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
        fail(QStringLiteral("не создаётся"), temporary, errno);
    try {
        writeAll(fd, bytes, temporary);
        if (::fsync(fd) != 0)
            fail(QStringLiteral("не записан на диск"), temporary, errno);
    } catch (...) {
        ::close(fd);
        ::unlink(name.constData());
        throw;
    }
    ::close(fd);
    if (::rename(name.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        fail(QStringLiteral("не заменяется"), path, error);
    }
    syncDirectory(QFileInfo(path).absolutePath());
}

bool dropEntries(const QString& path, const std::array<std::size_t, CategoryCount>& counts) {
    // Only a recovery file of this user's own: the path may come from a
    // journal that another user of the folder wrote.
    if (!isOwnRecoveryFile(path))
        throw std::runtime_error(
            QStringLiteral("Файл «%1» не файл восстановления этого пользователя; он не изменён.")
                .arg(QDir::toNativeSeparators(path))
                .toStdString());
    if (!QFileInfo::exists(path))
        return false;
    const Contents contents = readFile(path);
    std::array<std::size_t, CategoryCount> left = counts;
    std::vector<Entry> kept;
    for (const Entry& entry : contents.entries) {
        std::size_t& drop = left[std::size_t(entry.category)];
        if (drop > 0)
            --drop;
        else
            kept.push_back(entry);
    }
    // Gone meanwhile: it stays gone rather than coming back with what was left.
    if (!QFileInfo::exists(path))
        return false;
    replaceFile(path, encodeAll(kept));
    return true;
}

QStringList forgetSettledBatches(const std::vector<SettledJournal>& settled,
                                 const QString& ownFile) {
    QStringList failures;
    for (const SettledJournal& journal : settled) {
        if (!journal.keptBatch || journal.note.isEmpty() || journal.records == 0 ||
            journal.note == ownFile || journal.category < 0 || journal.category >= CategoryCount)
            continue;
        std::array<std::size_t, CategoryCount> counts{};
        counts[std::size_t(journal.category)] = journal.records;
        try {
            dropEntries(journal.note, counts);
        } catch (const std::exception& e) {
            failures << QString::fromUtf8(e.what());
        }
    }
    return failures;
}

RecoveryFile::RecoveryFile(const QString& folder, Instance self)
    : folder_(QFileInfo(folder).absoluteFilePath()), directory_(folderDirectory(folder)),
      path_(directory_ + u'/' + self.stem() + pendingSuffix), self_(std::move(self)) {}

void RecoveryFile::prepareDirectory() {
    if (const int error = makePrivateStateFolder(directory_))
        fail(QStringLiteral("папка не создаётся"), directory_, error);
    // For the person who looks into the state folder: whose files these are.
    const QString note = directory_ + QStringLiteral("/folder.txt");
    const QString canonical = QFileInfo(folder_).canonicalFilePath();
    const QByteArray text = (canonical.isEmpty() ? folder_ : canonical).toUtf8() + '\n';
    FileHandle existing(::open(QFile::encodeName(note).constData(),
                               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    QByteArray found(text.size() + 1, Qt::Uninitialized);
    const ssize_t n =
        existing.isOpen() ? ::read(existing.get(), found.data(), std::size_t(found.size())) : -1;
    if (n != text.size() || found.left(text.size()) != text)
        replaceFile(note, text);
}

void RecoveryFile::append(const std::vector<Entry>& entries) {
    const std::lock_guard lock(mutex_);
    const bool existed = QFileInfo::exists(path_);
    if (!existed)
        prepareDirectory();
    const QByteArray name = QFile::encodeName(path_);
    const int fd =
        ::open(name.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        fail(QStringLiteral("не открывается"), path_, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(QStringLiteral("не обычный файл"), path_, EPERM);
    }
    appendDurably(fd, encodeAll(entries), path_);
    if (!existed)
        syncDirectory(directory_);
}

void RecoveryFile::rewrite(const std::vector<Entry>& entries) {
    const std::lock_guard lock(mutex_);
    prepareDirectory();
    replaceFile(path_, encodeAll(entries));
}

void RecoveryFile::dropSaved(const std::array<std::size_t, CategoryCount>& counts) {
    const std::lock_guard lock(mutex_);
    if (std::all_of(counts.begin(), counts.end(), [](std::size_t n) { return n == 0; }))
        return;
    dropEntries(path_, counts);
}

void RecoveryFile::markBatch(const Batch& batch) {
    const std::lock_guard lock(mutex_);
    const int fd = ::open(QFile::encodeName(path_).constData(),
                          O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return; // nothing pending here any more
    appendDurably(fd, encode(batch), path_);
}

void RecoveryFile::remove() {
    const std::lock_guard lock(mutex_);
    if (::unlink(QFile::encodeName(path_).constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("не удаляется"), path_, errno);
}

Contents RecoveryFile::read() const { return readFile(path_); }

std::vector<Leftover> leftovers(const QString& directory, const Instance& self) {
    std::vector<std::pair<QFileInfo, Leftover>> found;
    const QDir dir(directory);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const std::optional<Instance> owner = Instance::owning(info.fileName());
        if (!owner || *owner == self || owner->running())
            continue;
        found.push_back({info, {info.absoluteFilePath(), readFile(info.absoluteFilePath())}});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.lastModified() < b.first.lastModified();
    });
    std::vector<Leftover> result;
    result.reserve(found.size());
    for (auto& [info, leftover] : found)
        result.push_back(std::move(leftover));
    return result;
}

std::optional<QString> claim(const QString& path, const Instance& self) {
    const QFileInfo info(path);
    // The file's own name stays in the new one, so that a claim left by a
    // start that crashed in turn is still known for what it was.
    QString original = info.fileName();
    if (const qsizetype mark = original.indexOf(claimedMark); mark >= 0)
        original = original.mid(mark + claimedMark.size());
    const QString claimed =
        info.absolutePath() + u'/' + self.stem() + claimedMark + original.section(u'.', 0, 0);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(claimed).constData()) !=
        0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail(QStringLiteral("не переименовывается"), path, errno);
    }
    syncDirectory(info.absolutePath());
    return claimed;
}

QString setAside(const QString& path) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = path + declinedMark + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + declinedMark + stamp + u'-' + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        fail(QStringLiteral("не переименовывается"), path, errno);
    syncDirectory(QFileInfo(path).absolutePath());
    return target;
}

} // namespace recovery
