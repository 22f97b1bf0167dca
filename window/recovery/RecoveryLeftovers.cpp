/*
 * Lists the recovery files of processes that have ended, and renames a file to claim it or to set
 * it aside. The stem at the front of a file's name decides whose it is, so one rename hands a file
 * over, and no lock or list is kept beside the names. Before a file's entries are offered again,
 * those whose bytes already stand in a category file can be dropped by comparing hashes.
 */
#include "RecoveryLeftovers.h"

#include "Categories.h"
#include "LockedFile.h"
#include "RecoveryDisk.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace recovery {

namespace {

// Whether the category file at `path` holds the batch at its place.
bool holdsBatch(const QString& path, const Batch& batch) {
    // O_NONBLOCK keeps the open from hanging on a pipe, and O_NOFOLLOW makes it fail on a symbolic
    // link.
    FileHandle fd(::open(QFile::encodeName(path).constData(),
                         O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    // The size is tested before the buffer is allocated. A batch over 2 GiB counts as not held,
    // which keeps its entries.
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
        // Zero means the file has shrunk since fstat; like an error, it counts as not held.
        if (n <= 0)
            return false;
        done += n;
    }
    // toHex() gives lowercase digits, so the batch's hash has to be lowercase too.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex() == batch.sha1;
}

} // namespace

std::vector<Leftover> leftovers(const QString& directory, const Instance& self) {
    std::vector<std::pair<QFileInfo, Leftover>> found;
    const QDir dir(directory);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const std::optional<Instance> owner = Instance::owning(info.fileName());
        if (!owner || *owner == self || owner->running())
            continue;
        found.push_back({info, {info.absoluteFilePath(), readFile(info.absoluteFilePath())}});
    }
    // Files with equal times keep the name order of the listing, as the sort is stable.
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
    // A first claim of "A.pending" by S gives "S.claimed-A"; if S crashes, T's claim of that gives
    // "T.claimed-A", so the names do not grow.
    const QString claimed =
        info.absolutePath() + u'/' + self.stem() + claimedMark + original.section(u'.', 0, 0);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(claimed).constData()) !=
        0) {
        if (errno == ENOENT)
            return std::nullopt;
        throwFailure(QStringLiteral("не переименовывается"), path, errno);
    }
    syncDirectory(info.absolutePath());
    return claimed;
}

QString setAside(const QString& path) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = path + declinedMark + stamp;
    // rename() would silently replace an existing target, so a second file in the same second gets
    // "-2", the next "-3".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + declinedMark + stamp + u'-' + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        throwFailure(QStringLiteral("не переименовывается"), path, errno);
    syncDirectory(QFileInfo(path).absolutePath());
    return target;
}

std::size_t dropBatchesInFiles(Contents& contents, const CategoryFileNames& fileNames) {
    // Of each category, the entries up to the furthest batch found.
    std::array<std::size_t, CategoryCount> drop{};
    for (const Batch& batch : contents.batches) {
        const auto k = std::size_t(batch.category);
        // Each batch stands for a run from the category's first entry, so runs of 3 and 5 drop 5,
        // not 8. A batch that would not lengthen the run is not read at all.
        const std::size_t last = std::min(batch.records, batch.entriesBefore);
        if (last > drop[k] && holdsBatch(fileNames[k], batch))
            drop[k] = last;
    }
    // Categories may be mixed in the list: with 2 to drop of category 0, the entries 0, 1, 0, 0
    // leave 1 and the last 0.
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

} // namespace recovery
