#include "SaveExecutor.h"

#include "AppendEncoding.h"
#include "FileFailure.h"
#include "FilesLog.h"
#include "SaveJournal.h"
#include "SystemError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Reads the last bytes of the file up to `n`.
QByteArray tail(int fd, qint64 size, qint64 n) {
    n = std::min(n, size);
    QByteArray bytes(n, Qt::Uninitialized);
    const ssize_t got = ::pread(fd, bytes.data(), std::size_t(n), size - n);
    bytes.resize(got > 0 ? got : 0);
    return bytes;
}

// How many bytes one character of the line end takes in the encoding.
qsizetype unitLength(FileEncoding encoding) { return std::max(1, unicodeUnitSize(encoding)); }

// The byte-order mark's length; the UTF-16 and UTF-32 marks are one unit.
qsizetype markLength(FileEncoding encoding) {
    return encoding == FileEncoding::Utf8Bom ? 3 : unicodeUnitSize(encoding);
}

// Whether a file of `size` bytes in `encoding` ends in the middle of a line,
// so that the batch must start with a line end of its own.
bool endsInsideALine(int fd, qint64 size, FileEncoding encoding) {
    const qsizetype unit = unitLength(encoding);
    if (size <= markLength(encoding))
        return false;
    QByteArray lineFeed;
    encodeText(u"\n", encoding, lineFeed);
    return tail(fd, size, unit) != lineFeed;
}

[[noreturn]] void failNotRegular(const QString& path, mode_t kind) {
    FileFailure failure;
    failure.kind = FileFailure::Kind::SaveNotRegularFile;
    failure.path = fullPath(path);
    failure.fileKind = kind;
    throw FileError(std::move(failure));
}

// A record's line the file's encoding cannot hold: a pending record's is
// counted among the pending ones, a changed line's is not.
[[noreturn]] void failUnencodable(const QString& path, const UnencodableLine& refusal) {
    FileFailure failure;
    failure.kind = FileFailure::Kind::Unencodable;
    failure.path = fullPath(path);
    failure.category = refusal.category;
    failure.record = refusal.record;
    failure.line = refusal.pendingLine;
    failure.character = refusal.character;
    failure.encoding = encodingName(refusal.encoding);
    throw FileError(std::move(failure));
}

[[noreturn]] void failMoved(const QString& path, std::size_t line) {
    FileFailure failure;
    failure.kind = FileFailure::Kind::ChangedSinceLoad;
    failure.path = fullPath(path);
    failure.line = line;
    throw FileError(std::move(failure));
}

// The journal of a save into the file at `path`, as it stands (`info`).
JournalEntry journalEntryFor(const QString& path, int category, const struct stat& info,
                             const QString& note) {
    JournalEntry entry;
    entry.category = category;
    entry.filePath = fullPath(path);
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    entry.oldSize = info.st_size;
    entry.fileMode = info.st_mode & 07777;
    entry.note = note;
    return entry;
}

struct stat statOrFail(int fd, const QString& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        failCategory(FileFailure::Kind::SaveFailed, path, errno);
    return info;
}

// Appends the batch under its journal and flushes it to the disk. On a
// failure the file is cut back to its old size and the journal removed.
void appendDurably(CategoryAppend& c, const QString& path, int category,
                   const SaveOptions& options) {
    const struct stat info = statOrFail(c.file.get(), path);
    const QByteArray& batch = c.write.batch;
    c.write.appendedAt = info.st_size;
    if (!batch.isEmpty()) {
        JournalEntry entry = journalEntryFor(path, category, info, options.journalNote);
        entry.records = c.count;
        entry.batch = batch;
        // A journal that cannot be written fails the category (FileError).
        c.journal = writeJournal(path, entry);
        if (options.beforeAppend)
            options.beforeAppend(category, c.write.appendedAt, batch, c.count);
        int error = writeWhole(c.file.get(), batch);
        if (error == 0 && ::fdatasync(c.file.get()) != 0)
            error = errno;
        if (error != 0) {
            // No half line may stay behind. An append-only file cannot be
            // cut back; the message then says so.
            const bool cut =
                ::ftruncate(c.file.get(), info.st_size) == 0 && ::fdatasync(c.file.get()) == 0;
            dropJournal(c.journal);
            c.journal.clear();
            failCategory(cut ? FileFailure::Kind::SaveFailed
                             : FileFailure::Kind::SaveLeftPartOfLines,
                         path, error);
        }
    }
    // The batch is on the disk; a folder that cannot be flushed (some
    // network file systems refuse) keeps the new file's name until a power
    // cut, and the log says so.
    if (c.created) {
        if (const int error = syncFolder(QFileInfo(fullPath(path)).absolutePath()))
            qCWarning(filesLog).noquote()
                << QStringLiteral(
                       "save %1: folder not flushed after the file was created, errno %2")
                       .arg(fullPath(path))
                       .arg(error);
    }
}

// Writes the file's new content over the old, in place, so that its owner,
// group, mode, ACL and links stay. The content goes to the journal first
// and is flushed there: a crash or power cut before the file is whole again
// leaves a journal that the next load, save or start finishes the rewrite
// from (SaveJournal.h), so the file ends up with its old content or its new,
// never a mix.
void rewriteDurably(CategoryAppend& c, const QString& path, int category,
                    const SaveOptions& options) {
    const FileWrite& write = c.write;
    JournalEntry entry =
        journalEntryFor(path, category, statOrFail(c.file.get(), path), options.journalNote);
    entry.records = write.lineEnds.size();
    entry.rewrite = true;
    entry.oldSha1 = QCryptographicHash::hash(c.oldContent, QCryptographicHash::Sha1).toHex();
    entry.oldContent = c.oldContent;
    entry.batch = write.content;
    c.journal = writeJournal(path, entry);
    if (options.beforeAppend && c.count > 0 && !write.batch.isEmpty())
        options.beforeAppend(category, write.appendedAt, write.batch, c.count);
    // Lines a program that takes no lock appended since the old content was
    // read go after the new content (LockedFile.h says how).
    if (const int error =
            overwriteKeepingAppended(c.file.get(), write.content, c.oldContent.size());
        error != 0) {
        // The old content back; where even that fails, the journal stays
        // and the next load or save finishes the rewrite.
        if (overwriteWhole(c.file.get(), c.oldContent) == 0) {
            dropJournal(c.journal);
            c.journal.clear();
            failCategory(FileFailure::Kind::SaveFailed, path, error);
        }
        c.journal.clear();
        failCategory(FileFailure::Kind::SaveLeftToTheJournal, path, error);
    }
}

} // namespace

void failCategory(FileFailure::Kind kind, const QString& path, int error, const QString& other) {
    FileFailure failure;
    failure.kind = kind;
    failure.path = fullPath(path);
    failure.error = error;
    failure.otherPath = other;
    throw FileError(std::move(failure));
}

FileHandle openForAppend(const QString& path, bool create) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO in the file's place must not hang the save;
    // O_NOFOLLOW: a link in its place (which anyone who may create files in
    // the folder can lay) must not lead the lines into another file.
    const int flags =
        O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | (create ? O_CREAT : 0);
    FileHandle file(::open(native.constData(), flags, 0666));
    if (!file.isOpen()) {
        const int error = errno;
        if (error == ENOENT && !create)
            return {};
        if (const mode_t kind = kindOfFailedOpen(error))
            failNotRegular(path, kind);
        if (error == ENOENT)
            failCategory(FileFailure::Kind::SaveFolderMissing, path, 0,
                         QFileInfo(fullPath(path)).absolutePath());
        failCategory(FileFailure::Kind::SaveFailed, path, error);
    }
    const struct stat info = statOrFail(file.get(), path);
    if (!S_ISREG(info.st_mode))
        failNotRegular(path, info.st_mode & S_IFMT);
    return file;
}

void lockCategoryFile(CategoryAppend& c, const QString& path, ProgressMeter& meter) {
    for (int attempt = 0;; ++attempt) {
        lockWholeFile(c.file.get(), LockKind::Exclusive, path, meter.control(), [&meter] {
            meter.report(meter.reported()); // lets the operator's cancel through
            return meter.cancelled();
        });
        struct stat named {};
        c.identity = statOrFail(c.file.get(), path);
        const bool same = ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
                          named.st_dev == c.identity.st_dev && named.st_ino == c.identity.st_ino;
        if (same || attempt == 3)
            return;
        c.file = openForAppend(path, true);
    }
}

FileEnd fileEndOf(int fd, const QString& path, const EncodingTally& known) {
    FileEnd end;
    end.size = statOrFail(fd, path).st_size;
    if (end.size == 0)
        return end;
    end.tally = tallyOf(fd, end.size, known);
    end.encoding = appendEncodingOf(fd, end.size, end.tally);
    end.endsInsideLine = endsInsideALine(fd, end.size, end.encoding);
    return end;
}

QByteArray readWholeFile(int fd, const QString& path) {
    const struct stat info = statOrFail(fd, path);
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < info.st_size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, std::size_t(info.st_size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failCategory(FileFailure::Kind::SaveFailed, path, errno);
        if (n == 0)
            break;
        done += n;
    }
    bytes.resize(qsizetype(done));
    return bytes;
}

void planCategoryWrite(CategoryAppend& c, const SavePlan::Category& planned, int category,
                       const QString& path) {
    try {
        if (!planned.changes.empty()) {
            c.oldContent = readWholeFile(c.file.get(), path);
            c.write = planRewrite(c.oldContent, planned, category);
            return;
        }
        const FileEnd end =
            c.file.isOpen() ? fileEndOf(c.file.get(), path, planned.tally) : FileEnd{};
        c.write = planAppend(planned, category, end);
    } catch (const UnencodableLine& refusal) {
        failUnencodable(path, refusal);
    } catch (const LinesMoved& refusal) {
        failMoved(path, refusal.line);
    }
}

void writeDurably(CategoryAppend& c, const QString& path, int category,
                  const SaveOptions& options) {
    if (c.write.rewrite)
        rewriteDurably(c, path, category, options);
    else
        appendDurably(c, path, category, options);
}

// The file is still locked and empty, and a save of another window that
// opened it meanwhile finds the name gone once it gets the lock, and opens
// it anew (lockCategoryFile).
void giveUp(CategoryAppend& c, const QString& path) {
    c.failed = true;
    struct stat info {};
    // An empty file that cannot be removed holds no line: the folder keeps
    // one empty category file more, which loads as no records.
    if (c.created && c.file.isOpen() && ::fstat(c.file.get(), &info) == 0 && info.st_size == 0)
        (void)::unlink(QFile::encodeName(path).constData());
    c.file.reset();
}
