#include "CategorySave.h"

#include "AppendEncoding.h"
#include "CategoryInfo.h"
#include "CategoryLine.h"
#include "LockedFile.h"
#include "SaveJournal.h"
#include "SystemError.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::size_t SaveSummary::total() const {
    std::size_t sum = 0;
    for (std::size_t n : written)
        sum += n;
    return sum;
}

QString SaveSummary::describe() const {
    if (total() == 0)
        return QStringLiteral("Новых записей для сохранения нет.");
    QStringList parts;
    for (int k = 0; k < CategoryCount; ++k) {
        if (written[k] > 0)
            parts << QStringLiteral("%1 — %2").arg(categoryCaption(k)).arg(written[k]);
    }
    return QStringLiteral("Сохранено записей: %1 (%2).")
        .arg(total())
        .arg(parts.join(QStringLiteral(", ")));
}

namespace {

// Why one category could not be saved; its records stay pending.
class CategoryFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw CategoryFailure(QStringLiteral("Не удалось сохранить файл «%1»: %2.")
                              .arg(fullPath(path), reason)
                              .toStdString());
}

// One category's part of a save.
struct CategoryAppend {
    bool due = false;      // has pending records, or its file is missing
    std::size_t count = 0; // pending records the batch holds
    bool created = false;
    FileHandle file;
    struct stat identity {};
    QByteArray batch; // the bytes to append, in the file's encoding
    QString journal;  // where the batch's journal went, once written
    bool failed = false;
};

// Opens the category file for appending (O_APPEND, so that a line another
// program appends meanwhile lands after ours rather than under it), or
// creates it when `create` is set. An empty handle: the file is missing.
FileHandle openForAppend(const QString& path, bool create) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO in the file's place must not hang the save.
    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
    FileHandle file(::open(native.constData(), flags, 0666));
    if (!file.isOpen()) {
        if (errno == ENOENT && !create)
            return {};
        if (errno == EISDIR)
            fail(path, describeFileKind(S_IFDIR));
        if (errno == ENOENT)
            fail(path, QStringLiteral("папка «%1» не найдена")
                           .arg(QFileInfo(fullPath(path)).absolutePath()));
        fail(path, describeSystemError(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        fail(path, describeSystemError(errno));
    if (!S_ISREG(info.st_mode))
        fail(path, describeFileKind(info.st_mode));
    return file;
}

// Takes the file's lock; reopens when the name came to stand for another
// file before the lock was granted (replaced by a program that writes a
// new copy and renames it), so that the batch goes where the name points.
void lockCategoryFile(CategoryAppend& c, const QString& path, ProgressMeter& meter) {
    for (int attempt = 0;; ++attempt) {
        lockWholeFile(c.file.get(), LockKind::Exclusive, path, meter.control(), [&meter] {
            meter.report(meter.reported()); // lets the operator's cancel through
            return meter.cancelled();
        });
        struct stat named {};
        if (::fstat(c.file.get(), &c.identity) != 0)
            fail(path, describeSystemError(errno));
        const bool same = ::stat(QFile::encodeName(path).constData(), &named) == 0 &&
                          named.st_dev == c.identity.st_dev && named.st_ino == c.identity.st_ino;
        if (same || attempt == 3)
            return;
        c.file = openForAppend(path, true);
    }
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

// Where a line holds the record's name, which a refusal names it by.
constexpr int nameField = 3;
template <class... Leaf> constexpr bool nameFieldOfAll(std::type_identity<std::tuple<Leaf...>>) {
    return ((CategoryTraits<Leaf>::fields[nameField].text == &Devicle::name) && ...);
}
static_assert(nameFieldOfAll(std::type_identity<CategoryLeaves>{}),
              "every category's line holds the name at the same place");

// The batch for the planned lines of one category, in the file's encoding.
QByteArray encodeBatch(const SavePlan::Category& planned, int k, int fd, qint64 size,
                       const QString& path) {
    const FileEncoding encoding = size > 0 ? appendEncodingOf(fd, size) : FileEncoding::Utf8;
    QByteArray batch;
    if (size > 0 && endsInsideALine(fd, size, encoding))
        encodeText(u"\r\n", encoding, batch);
    const bool utf8 = encoding == FileEncoding::Utf8 || encoding == FileEncoding::Utf8Bom;
    if (utf8) {
        batch += planned.lines;
        return batch;
    }
    qsizetype from = 0;
    for (std::size_t number = 1; number <= planned.lineEnds.size(); ++number) {
        const qsizetype to = planned.lineEnds[number - 1];
        const QString line = QString::fromUtf8(planned.lines.constData() + from, to - from);
        from = to;
        if (const auto bad = encodeText(line, encoding, batch)) {
            fail(path, QStringLiteral("в записи «%1» категории «%2» (несохранённая запись № %3) "
                                      "есть знак %4, которого нет в кодировке файла (%5). "
                                      "Замените этот знак и сохраните снова")
                           .arg(line.section(u';', nameField, nameField), categoryCaption(k))
                           .arg(number)
                           .arg(characterName(*bad), encodingName(encoding)));
        }
    }
    return batch;
}

// Appends the batch under its journal and flushes it to the disk. On a
// failure the file is cut back to its old size and the journal removed.
void appendDurably(CategoryAppend& c, const QString& path, int category, const QString& note) {
    struct stat info {};
    if (::fstat(c.file.get(), &info) != 0)
        fail(path, describeSystemError(errno));
    if (!c.batch.isEmpty()) {
        JournalEntry entry;
        entry.category = category;
        entry.filePath = fullPath(path);
        entry.device = info.st_dev;
        entry.inode = info.st_ino;
        entry.oldSize = info.st_size;
        entry.records = c.count;
        entry.note = note;
        entry.batch = c.batch;
        try {
            c.journal = writeJournal(path, entry);
        } catch (const std::runtime_error& e) {
            fail(path, QString::fromUtf8(e.what()));
        }
        int error = writeWhole(c.file.get(), c.batch);
        if (error == 0 && ::fdatasync(c.file.get()) != 0)
            error = errno;
        if (error != 0) {
            // No half line may stay behind. An append-only file cannot be
            // cut back; the message then says so.
            const bool cut =
                ::ftruncate(c.file.get(), info.st_size) == 0 && ::fdatasync(c.file.get()) == 0;
            removeJournal(c.journal);
            c.journal.clear();
            fail(path, cut ? describeSystemError(error)
                           : QStringLiteral("%1; в конце файла могла остаться часть новых строк")
                                 .arg(describeSystemError(error)));
        }
    }
    if (c.created)
        syncFolder(QFileInfo(fullPath(path)).absolutePath());
}

// A category that failed keeps its records pending; a file this save
// created for it goes again, so that a failure leaves the folder as it was.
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

} // namespace

std::vector<SettledJournal> settleLeftoverJournals(const CategoryFileNames& fileNames) {
    std::vector<SettledJournal> settled;
    const WorkControl none;
    for (int k = 0; k < CategoryCount; ++k) {
        const QString& path = fileNames[k];
        if (!journalExists(path))
            continue;
        try {
            FileHandle file = openForAppend(path, false);
            if (!file.isOpen())
                continue;
            lockWholeFile(file.get(), LockKind::Exclusive, path, none, [] { return false; });
            if (auto s = settleJournal(file.get(), path, k))
                settled.push_back(std::move(*s));
        } catch (const std::runtime_error& e) {
            SettledJournal failed;
            failed.category = k;
            failed.fileName = fullPath(path);
            failed.message = QString::fromUtf8(e.what());
            settled.push_back(std::move(failed));
        }
    }
    return settled;
}

template <class Leaf> void planCategory(const RecordQueue<Leaf>& queue, SavePlan::Category& c) {
    const bool narrowUtf8 = textbridge::narrowIsUtf8();
    c.count = queue.pending().size();
    c.lines.reserve(qsizetype(c.count) * 96);
    c.lineEnds.reserve(c.count);
    for (std::size_t position : queue.pending()) {
        appendFormattedLine(c.lines, queue[position], narrowUtf8);
        c.lineEnds.push_back(c.lines.size());
    }
}

SavePlan planSave(const Objects& store) {
    SavePlan plan;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        planCategory(store.queue<Leaf>(), plan.categories[CategoryTraits<Leaf>::index]);
    });
    return plan;
}

SaveOutcome writeSave(const SavePlan& plan, const CategoryFileNames& fileNames,
                      const WorkControl& control, const SaveOptions& options) {
    ProgressMeter meter(control);
    SaveOutcome outcome;
    SaveSummary& summary = outcome.summary;
    QStringList failures;
    std::array<CategoryAppend, CategoryCount> appends;
    const auto tryCategory = [&](int k, auto&& step) {
        if (!appends[k].due || appends[k].failed)
            return;
        try {
            step(appends[k]);
        } catch (const WorkCancelled&) {
            throw;
        } catch (const std::runtime_error& e) {
            giveUp(appends[k], fileNames[k]);
            failures << QString::fromUtf8(e.what());
        }
    };

    // Every existing file open and locked, in category order (so that two
    // saves never wait for each other crosswise), with what an earlier save
    // cut short settled first. Until the appends begin, a cancel changes
    // no file and creates none.
    for (int k = 0; k < CategoryCount; ++k) {
        const std::size_t pending = plan.categories[k].count;
        appends[k].count = pending;
        appends[k].due = true;
        tryCategory(k, [&](CategoryAppend& c) {
            c.file = openForAppend(fileNames[k], false);
            if (!c.file.isOpen()) {
                c.due = !QFileInfo(fileNames[k]).isSymLink() || pending > 0;
                return;
            }
            if (pending == 0 && !journalExists(fileNames[k])) {
                c.due = false;
                c.file.reset();
                return;
            }
            lockCategoryFile(c, fileNames[k], meter);
            for (int other = 0; other < k; ++other) {
                if (appends[other].file.isOpen() &&
                    appends[other].identity.st_dev == c.identity.st_dev &&
                    appends[other].identity.st_ino == c.identity.st_ino)
                    fail(fileNames[k], QStringLiteral("это тот же файл, что и «%1»")
                                           .arg(fullPath(fileNames[other])));
            }
            if (auto settled = settleJournal(c.file.get(), fileNames[k], k))
                summary.settled.push_back(std::move(*settled));
            if (pending == 0) {
                c.due = false;
                c.file.reset();
            }
        });
        meter.report(0.05 * (k + 1) / CategoryCount);
        meter.throwIfCancelled();
    }

    // The batches, in each file's own encoding.
    for (int k = 0; k < CategoryCount; ++k) {
        tryCategory(k, [&](CategoryAppend& c) {
            struct stat info {};
            const bool open = c.file.isOpen();
            if (open && ::fstat(c.file.get(), &info) != 0)
                fail(fileNames[k], describeSystemError(errno));
            c.batch = encodeBatch(plan.categories[k], k, c.file.get(), open ? info.st_size : 0,
                                  fileNames[k]);
        });
        meter.report(0.05 + 0.05 * (k + 1) / CategoryCount);
        meter.throwIfCancelled();
    }
    meter.throwIfCancelled();

    // From here on the save runs to its end: the missing files created,
    // then each batch appended under its journal.
    double total = 0;
    for (const CategoryAppend& c : appends)
        total += double(c.batch.size());
    double done = 0;
    for (int k = 0; k < CategoryCount; ++k) {
        tryCategory(k, [&](CategoryAppend& c) {
            if (!c.file.isOpen()) {
                c.file = openForAppend(fileNames[k], true);
                c.created = true;
                lockCategoryFile(c, fileNames[k], meter);
            }
            appendDurably(c, fileNames[k], k, options.journalNote);
        });
        done += double(appends[k].batch.size());
        meter.report(0.1 + 0.9 * (total > 0 ? done / total : 1));
    }

    for (int k = 0; k < CategoryCount; ++k) {
        if (appends[k].due && !appends[k].failed) {
            summary.written[k] = appends[k].count;
            summary.created[k] = appends[k].created;
        }
    }
    if (options.whenDurable)
        options.whenDurable(summary.written);
    for (const CategoryAppend& c : appends) {
        if (!c.journal.isEmpty())
            removeJournal(c.journal);
    }
    meter.report(1, true);
    outcome.failures = failures.join(u'\n');
    return outcome;
}

SaveSummary applySave(Objects& store, const SaveOutcome& outcome) {
    for (int k = 0; k < CategoryCount; ++k) {
        if (outcome.summary.written[k] > 0)
            store.markSaved(k, outcome.summary.written[k]);
    }
    if (!outcome.failures.isEmpty())
        throw SaveError(outcome.failures.toStdString(), outcome.summary);
    return outcome.summary;
}

SaveSummary savePending(Objects& store, const CategoryFileNames& fileNames,
                        const WorkControl& control, const SaveOptions& options) {
    return applySave(store, writeSave(planSave(store), fileNames, control, options));
}
