#include "SaveExecutor.h"

#include "AppendEncoding.h"
#include "CategoryInfo.h"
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

template <class Failure> [[noreturn]] void fail(const QString& path, const QString& reason) {
    throw Failure(QStringLiteral("Не удалось сохранить файл «%1»: %2.")
                      .arg(fullPath(path), reason)
                      .toStdString());
}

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

QString characterName(char32_t c) {
    const QString code = QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
    // Half of a surrogate pair has no face of its own to show.
    if (c >= 0xD800 && c <= 0xDFFF)
        return QStringLiteral("U+%1").arg(code);
    return QStringLiteral("«%1» (U+%2)").arg(QString::fromUcs4(&c, 1), code);
}

// Why a record's line cannot go into the file: a pending record's is
// counted among the pending ones, a changed line's is not.
QString unencodableReason(const UnencodableLine& refusal) {
    const QString which =
        refusal.pendingLine > 0
            ? QStringLiteral(" (несохранённая запись № %1)").arg(refusal.pendingLine)
            : QString();
    return QStringLiteral("в записи «%1» категории «%2»%3 есть знак %4, которого нет в кодировке "
                          "файла (%5). Замените этот знак и сохраните снова")
        .arg(refusal.record, categoryCaption(refusal.category), which,
             characterName(refusal.character), encodingName(refusal.encoding));
}

[[noreturn]] void failMoved(const QString& path, std::size_t line) {
    const QString where = line > 0 ? QStringLiteral(" (строка %1)").arg(line) : QString();
    throw CategoryFailure(QStringLiteral("Файл «%1» изменён другой программой после загрузки%2. "
                                         "Загрузите файлы заново.")
                              .arg(fullPath(path), where)
                              .toStdString());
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

// Writes the journal; a journal that cannot be written fails the category.
QString journalOrFail(const QString& path, const JournalEntry& entry) {
    try {
        return writeJournal(path, entry);
    } catch (const std::runtime_error& e) {
        failCategory(path, QString::fromUtf8(e.what()));
    }
}

struct stat statOrFail(int fd, const QString& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        failCategory(path, describeSystemError(errno));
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
        c.journal = journalOrFail(path, entry);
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
            removeJournal(c.journal);
            c.journal.clear();
            failCategory(path,
                         cut ? describeSystemError(error)
                             : QStringLiteral("%1; в конце файла могла остаться часть новых строк")
                                   .arg(describeSystemError(error)));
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
    c.journal = journalOrFail(path, entry);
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
            removeJournal(c.journal);
            c.journal.clear();
            failCategory(path, describeSystemError(error));
        }
        c.journal.clear();
        failCategory(path,
                     QStringLiteral("%1; файл будет дописан при следующей загрузке или сохранении")
                         .arg(describeSystemError(error)));
    }
}

} // namespace

void failCategory(const QString& path, const QString& reason) {
    fail<CategoryFailure>(path, reason);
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
        if (errno == ENOENT && !create)
            return {};
        if (const mode_t kind = kindOfFailedOpen(errno))
            failCategory(path, describeFileKind(kind));
        if (errno == ENOENT)
            failCategory(path, QStringLiteral("папка «%1» не найдена")
                                   .arg(QFileInfo(fullPath(path)).absolutePath()));
        failCategory(path, describeSystemError(errno));
    }
    const struct stat info = statOrFail(file.get(), path);
    if (!S_ISREG(info.st_mode))
        failCategory(path, describeFileKind(info.st_mode));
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
            failCategory(path, describeSystemError(errno));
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
        fail<UnencodableText>(path, unencodableReason(refusal));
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
    if (c.created && c.file.isOpen() && ::fstat(c.file.get(), &info) == 0 && info.st_size == 0)
        ::unlink(QFile::encodeName(path).constData());
    c.file.reset();
}
