/*
 * Keeps a window's pending records in a file named after the window, in a folder named by a hash
 * of its working folder or database. Records are appended as they come; a save adds a batch mark
 * and later drops what it wrote, which reads the file, skips a count of entries per category and
 * replaces the whole. The methods that change the file hold `mutex_`, while reading goes without
 * it. The free functions take no lock and can work on other windows' files.
 */
#include "RecoveryFile.h"

#include "LockedFile.h"
#include "StateFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace recovery {

namespace {

// `withKeys`: the records' keys go too (a database's file); a folder's
// file keeps none, since its batch marks say what a save cut short wrote.
QByteArray encodeAll(const std::vector<Entry>& entries, bool withKeys = true) {
    QByteArray bytes;
    // Batch marks are not part of the input, so a file rewritten from this result loses them.
    for (const Entry& entry : entries)
        bytes += withKeys ? encode(entry) : encode(Entry{entry.category, entry.line, {}});
    return bytes;
}

} // namespace

QString folderDirectory(const QString& folder) {
    const QFileInfo info(folder);
    // canonicalFilePath is empty for a folder that does not exist, hence the cleaned absolute
    // path. Resolving links makes two routes to one folder share a subfolder.
    const QString canonical = info.canonicalFilePath().isEmpty()
                                  ? QDir::cleanPath(info.absoluteFilePath())
                                  : info.canonicalFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return programStateFolder() + u'/' + QString::fromLatin1(hash);
}

QString databaseDirectory(const QString& remembered) {
    // The text is hashed as given, so a different spelling of the same connection leads to another
    // subfolder.
    const QByteArray hash =
        QCryptographicHash::hash(remembered.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return programStateFolder() + QStringLiteral("/database-") + QString::fromLatin1(hash);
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
    // With a count of 2 for category 0 and entries of categories 0, 1, 0, 0, the first two zeros
    // are skipped and the 1 and the last 0 are kept. A count above what the file holds drops that
    // whole category without an error.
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
    // With nothing left to keep, this leaves an empty file rather than removing it.
    replaceFile(path, encodeAll(kept));
    return true;
}

QStringList forgetSettledBatches(const std::vector<SettledJournal>& settled,
                                 const QString& ownFile) {
    QStringList failures;
    for (const SettledJournal& journal : settled) {
        // The range check on the category must come before it is used as an index into `counts`
        // below.
        if (!journal.keptBatch || journal.note.isEmpty() || journal.records == 0 ||
            journal.note == ownFile || journal.category < 0 || journal.category >= CategoryCount)
            continue;
        std::array<std::size_t, CategoryCount> counts{};
        counts[std::size_t(journal.category)] = journal.records;
        try {
            dropEntries(journal.note, counts);
        } catch (const std::exception& e) {
            // A file that fails is reported and the loop goes on to the next journal.
            failures << QString::fromUtf8(e.what());
        }
    }
    return failures;
}

// `path_` needs `self` before it is moved from. Members are initialised in the order of their
// declaration, so `path_` must stay declared ahead of `self_`; the same holds for the database
// constructor.
RecoveryFile::RecoveryFile(const QString& folder, Instance self)
    : folder_(QFileInfo(folder).absoluteFilePath()), directory_(folderDirectory(folder)),
      path_(directory_ + u'/' + self.stem() + pendingSuffix), self_(std::move(self)) {}

RecoveryFile::RecoveryFile(const Database& database, Instance self)
    : folder_(QStringLiteral("database: ") + database.remembered),
      directory_(databaseDirectory(database.remembered)),
      path_(directory_ + u'/' + self.stem() + pendingSuffix), self_(std::move(self)),
      keepsKeys_(true) {}

void RecoveryFile::prepareDirectory() {
    if (const int error = makePrivateStateFolder(directory_))
        throwFailure(QStringLiteral("папка не создаётся"), directory_, error);
    // For the person who looks into the state folder: whose files these are.
    const QString note = directory_ + QStringLiteral("/folder.txt");
    const QString canonical = QFileInfo(folder_).canonicalFilePath();
    const QByteArray text = (canonical.isEmpty() ? folder_ : canonical).toUtf8() + '\n';
    FileHandle existing(::open(QFile::encodeName(note).constData(),
                               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    // One byte more than expected, so that a longer note shows: for a text of 10 bytes, a note of
    // 12 gives n = 11 and is replaced. A note that cannot be opened, a link included, gives -1 and
    // is replaced too.
    QByteArray found(text.size() + 1, Qt::Uninitialized);
    const ssize_t n =
        existing.isOpen() ? ::read(existing.get(), found.data(), std::size_t(found.size())) : -1;
    if (n != text.size() || found.left(text.size()) != text)
        replaceFile(note, text);
}

void RecoveryFile::append(const std::vector<Entry>& entries) {
    const std::lock_guard lock(mutex_);
    // Asked before the open below creates the file: the answer decides both whether the folder is
    // prepared and whether it is synced for the new name.
    const bool existed = QFileInfo::exists(path_);
    if (!existed)
        prepareDirectory();
    const QByteArray name = QFile::encodeName(path_);
    const int fd =
        ::open(name.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        throwFailure(QStringLiteral("не открывается"), path_, errno);
    struct stat info {};
    // O_NOFOLLOW has already refused a link; this refuses a device or a FIFO. Until appendDurably
    // takes the descriptor over, closing it is up to this method.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throwFailure(QStringLiteral("не обычный файл"), path_, EPERM);
    }
    appendDurably(fd, encodeAll(entries, keepsKeys_), path_);
    if (!existed)
        syncDirectory(directory_);
}

void RecoveryFile::rewrite(const std::vector<Entry>& entries) {
    const std::lock_guard lock(mutex_);
    prepareDirectory();
    replaceFile(path_, encodeAll(entries, keepsKeys_));
}

void RecoveryFile::dropSaved(const std::array<std::size_t, CategoryCount>& counts) {
    const std::lock_guard lock(mutex_);
    // With nothing saved, the file is not read and replaced for no change.
    if (std::all_of(counts.begin(), counts.end(), [](std::size_t n) { return n == 0; }))
        return;
    dropEntries(path_, counts);
}

void RecoveryFile::markBatch(const Batch& batch) {
    const std::lock_guard lock(mutex_);
    // No O_CREAT, so a mark does not bring back a removed file. It must follow the entries it
    // covers, since decode counts those before it.
    const int fd = ::open(QFile::encodeName(path_).constData(),
                          O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return; // nothing pending here any more
    appendDurably(fd, encode(batch), path_);
}

void RecoveryFile::remove() {
    const std::lock_guard lock(mutex_);
    if (::unlink(QFile::encodeName(path_).constData()) != 0 && errno != ENOENT)
        throwFailure(QStringLiteral("не удаляется"), path_, errno);
}

Contents RecoveryFile::read() const { return readFile(path_); }

} // namespace recovery
