#include "CategorySave.h"

#include "AppendEncoding.h"
#include "CategoryInfo.h"
#include "CategoryLine.h"
#include "FilesLog.h"
#include "LineRewrite.h"
#include "LockedFile.h"
#include "SaveJournal.h"
#include "SystemError.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

std::size_t SaveSummary::total() const {
    std::size_t sum = 0;
    for (std::size_t n : written)
        sum += n;
    return sum;
}

QString SaveSummary::describe() const {
    std::size_t changed = 0;
    for (std::size_t n : rewritten)
        changed += n;
    if (total() == 0 && changed == 0)
        return QStringLiteral("Новых записей для сохранения нет.");
    QStringList parts;
    for (int k = 0; k < CategoryCount; ++k) {
        if (written[k] > 0)
            parts << QStringLiteral("%1 — %2").arg(categoryCaption(k)).arg(written[k]);
    }
    QString text = QStringLiteral("Сохранено записей: %1 (%2).")
                       .arg(total())
                       .arg(parts.join(QStringLiteral(", ")));
    if (total() == 0)
        text.clear();
    if (changed > 0) {
        QStringList files;
        for (int k = 0; k < CategoryCount; ++k) {
            if (rewritten[k] > 0)
                files << QStringLiteral("%1 — %2").arg(categoryCaption(k)).arg(rewritten[k]);
        }
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) +
                (database ? QStringLiteral("Изменено записей в базе: %1 (%2).")
                          : QStringLiteral("Изменено строк в файлах: %1 (%2)."))
                    .arg(changed)
                    .arg(files.join(QStringLiteral(", ")));
    }
    return text;
}

namespace {

// Why one category could not be saved; its records stay pending.
class CategoryFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text the file's encoding cannot hold.
class UnencodableText : public CategoryFailure {
public:
    using CategoryFailure::CategoryFailure;
};

[[noreturn]] void failUnencodable(const QString& path, const QString& reason) {
    throw UnencodableText(QStringLiteral("Не удалось сохранить файл «%1»: %2.")
                              .arg(fullPath(path), reason)
                              .toStdString());
}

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
    QByteArray batch;                // the bytes to append, in the file's encoding
    std::vector<qsizetype> lineEnds; // where each appended line ends in `batch`
    qsizetype firstLineAt = 0;       // where the first appended line starts in `batch`
    qint64 appendedAt = 0;           // the file's size when the batch went in
    // A rewrite: the file's whole new content (the batch at its end), what
    // it replaces, and where the sources lie in it.
    bool rewrite = false;
    QByteArray oldContent;
    QByteArray content;
    std::vector<LineSource> movedSources;
    QString journal; // where the batch's journal went, once written
    bool failed = false;
    EncodingTally tally; // of the file once the batch is in
};

// Opens the category file for appending (O_APPEND, so that a line another
// program appends meanwhile lands after ours rather than under it), or
// creates it when `create` is set. An empty handle: the file is missing.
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
            fail(path, describeFileKind(kind));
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
        const bool same = ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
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

// The planned lines of one category in `encoding`, appended to `out`, with
// where each ends.
void encodeLines(const SavePlan::Category& planned, int k, FileEncoding encoding,
                 const QString& path, QByteArray& out, std::vector<qsizetype>& ends) {
    const bool utf8 = encoding == FileEncoding::Utf8 || encoding == FileEncoding::Utf8Bom;
    const qsizetype base = out.size();
    if (utf8) {
        out += planned.lines;
        for (qsizetype end : planned.lineEnds)
            ends.push_back(base + end);
        return;
    }
    qsizetype from = 0;
    for (std::size_t number = 1; number <= planned.lineEnds.size(); ++number) {
        const qsizetype to = planned.lineEnds[number - 1];
        const QString line = QString::fromUtf8(planned.lines.constData() + from, to - from);
        from = to;
        if (const auto bad = encodeText(line, encoding, out)) {
            failUnencodable(
                path, QStringLiteral("в записи «%1» категории «%2» (несохранённая запись № %3) "
                                     "есть знак %4, которого нет в кодировке файла (%5). "
                                     "Замените этот знак и сохраните снова")
                          .arg(line.section(u';', nameField, nameField), categoryCaption(k))
                          .arg(number)
                          .arg(characterName(*bad), encodingName(encoding)));
        }
        ends.push_back(out.size());
    }
}

// The batch for the planned lines of one category, in the file's encoding.
void encodeBatch(CategoryAppend& c, const SavePlan::Category& planned, int k, qint64 size,
                 const QString& path) {
    const int fd = c.file.get();
    const EncodingTally counted = size > 0 ? tallyOf(fd, size, planned.tally) : EncodingTally{true};
    const FileEncoding encoding =
        size > 0 ? appendEncodingOf(fd, size, counted) : FileEncoding::Utf8;
    c.batch.clear();
    if (size > 0 && endsInsideALine(fd, size, encoding))
        encodeText(u"\r\n", encoding, c.batch);
    c.firstLineAt = c.batch.size();
    encodeLines(planned, k, encoding, path, c.batch, c.lineEnds);
    c.tally = tallyAppended(counted, c.batch, encoding, size + c.batch.size());
}

// Reads the whole file open at `fd`.
QByteArray readWholeFile(int fd, const QString& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fail(path, describeSystemError(errno));
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < info.st_size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, std::size_t(info.st_size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(path, describeSystemError(errno));
        if (n == 0)
            break;
        done += n;
    }
    bytes.resize(qsizetype(done));
    return bytes;
}

[[noreturn]] void failConflict(const QString& path, std::size_t line) {
    const QString where = line > 0 ? QStringLiteral(" (строка %1)").arg(line) : QString();
    throw CategoryFailure(QStringLiteral("Файл «%1» изменён другой программой после загрузки%2. "
                                         "Загрузите файлы заново.")
                              .arg(fullPath(path), where)
                              .toStdString());
}

// The line as the file's encoding writes it.
QByteArray encodedLine(const QByteArray& utf8, int k, FileEncoding encoding, const QString& path) {
    QByteArray out;
    if (const auto bad = encodeText(QString::fromUtf8(utf8), encoding, out)) {
        failUnencodable(path,
                        QStringLiteral("в записи «%1» категории «%2» есть знак %3, которого нет в "
                                       "кодировке файла (%4). Замените этот знак и сохраните снова")
                            .arg(QString::fromUtf8(utf8).section(u';', nameField, nameField),
                                 categoryCaption(k), characterName(*bad), encodingName(encoding)));
    }
    return out;
}

// The new content of a file whose lines changed: each changed line found
// again where its record's source says, checked to hold the bytes it had,
// and replaced, dropped or put back; every other byte as it was; the
// pending records' lines after them. Refuses the file when a line is not
// where it was.
void planRewrite(CategoryAppend& c, const SavePlan::Category& planned, int k, const QString& path) {
    c.oldContent = readWholeFile(c.file.get(), path);
    const QByteArray& old = c.oldContent;
    const qint64 size = old.size();
    const EncodingTally tally =
        size > 0 ? tallyOf(c.file.get(), size, planned.tally) : EncodingTally{true};
    const FileEncoding encoding =
        size > 0 ? appendEncodingOf(c.file.get(), size, tally) : FileEncoding::Utf8;
    const std::optional<ByteOrderMark> mark = byteOrderMarkOf(old);
    const FileEncoding lineEncoding = mark ? mark->encoding : encoding;

    // Every source checked, so that none is moved on bytes it no longer
    // describes.
    std::map<std::size_t, LineSource> sources;
    std::map<std::size_t, std::size_t> copyRoot;
    for (std::size_t i = 0; i < planned.sources.size(); ++i) {
        const LineSource& s = planned.sources[i];
        copyRoot[s.firstPosition] =
            i < planned.copyRoots.size() ? planned.copyRoots[i] : s.firstPosition;
        LineSource checked = s;
        checked.valid = s.valid && s.offset + s.length <= quint64(size) &&
                        lineSourceHash(old.constData() + s.offset, s.length) == s.hash;
        sources.emplace(s.firstPosition, checked);
    }
    std::map<std::size_t, std::vector<LinePlace>> linesOfSource;
    // The blank lines before each line this save drops, kept so that an
    // undone delete puts the line back among them as it was
    // (LineSource::goneBlanks).
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> blanksBeforeDropped;
    // Where this save puts back each line it restores, by source and index:
    // a line restored after it goes after it.
    std::map<std::pair<std::size_t, std::size_t>, quint64> restoredAt;
    bool lastLineEnded = false; // a line put back after the file's last one ended it
    std::vector<LineEdit> edits;
    QByteArray lineEnd;
    encodeText(u"\r\n", encoding, lineEnd);
    for (const SavePlan::LineChange& change : planned.changes) {
        auto found = sources.find(change.source);
        if (found == sources.end())
            failConflict(path, 0);
        const LineSource& source = found->second;
        if (!source.valid)
            failConflict(path, source.lineOf(change.index));
        auto [it, fresh] = linesOfSource.try_emplace(change.source);
        if (fresh)
            it->second = recordLinesOf(old, source.offset, source.length, lineEncoding);
        const std::vector<LinePlace>& lines = it->second;
        if (lines.size() + source.gone.size() != source.count)
            failConflict(path, source.lineOf(change.index));
        // The record's line: the gone records have none.
        const auto goneBefore =
            std::size_t(std::lower_bound(source.gone.begin(), source.gone.end(), change.index) -
                        source.gone.begin());
        const std::size_t lineIndex = change.index - goneBefore;
        LineEdit edit;
        edit.owner = {source.offset, source.length, source.order, copyRoot[change.source]};
        edit.record = change.copyOf;
        if (change.kind == SavePlan::LineChange::Kind::Insert) {
            // Back where it was: after the nearest record before it whose
            // line the file holds or this save puts back, and after the blank
            // lines that stood between them.
            quint64 at = source.offset;
            std::size_t blanks = source.goneBlanksOf(change.index);
            for (std::size_t before = change.index; before-- > 0;) {
                if (const auto restored = restoredAt.find({change.source, before});
                    restored != restoredAt.end()) {
                    at = restored->second;
                    break;
                }
                if (!source.isGone(before)) {
                    at = lines[lineIndex - 1].next; // the line before it in the file
                    break;
                }
                blanks += source.goneBlanksOf(before);
            }
            const quint64 end = source.offset + source.length;
            while (blanks > 0 && at < end) {
                const std::vector<LinePlace> next = recordLinesOf(old, at, end - at, lineEncoding);
                const quint64 blankEnd = next.empty() ? end : next.front().start;
                if (blankEnd == at)
                    break;
                at = nextLineStart(old, at, blankEnd, lineEncoding); // one blank line further
                --blanks;
            }
            edit.start = edit.end = at;
            restoredAt[{change.source, change.index}] = at;
            // A file ending inside its last line gets that line's end once,
            // before the first line put back after it.
            if (at == quint64(size) && size > markLength(lineEncoding) && !lastLineEnded &&
                endsInsideLine(old, lineEncoding)) {
                edit.bytes = lineEnd;
                lastLineEnded = true;
            }
            edit.bytes += encodedLine(change.line, k, encoding, path) + lineEnd;
        } else {
            if (lineIndex >= lines.size())
                failConflict(path, source.lineOf(change.index));
            const LinePlace& line = lines[lineIndex];
            if (change.kind == SavePlan::LineChange::Kind::Replace) {
                edit.start = line.start;
                edit.end = line.contentEnd; // the old line end stays
                edit.bytes = encodedLine(change.line, k, encoding, path);
            } else {
                edit.start = line.start;
                edit.end = line.next;
                // The range's last line may have got its line end only from
                // a later save's append, outside the range: it goes too.
                edit.end = std::max(line.next, lineEndAfter(old, line.contentEnd, lineEncoding));
                // The lines between it and the line before it are blank; as
                // many as the gone records between them had stay theirs.
                const quint64 previous = lineIndex > 0 ? lines[lineIndex - 1].next : source.offset;
                std::size_t blanks = lineFeedsIn(old, previous, line.start, lineEncoding);
                for (std::size_t before = change.index; before-- > 0 && source.isGone(before);)
                    blanks -= std::min(blanks, source.goneBlanksOf(before));
                blanksBeforeDropped[{change.source, change.index}] = blanks;
            }
        }
        edits.push_back(std::move(edit));
    }
    sortLineEdits(edits);
    // Copies of one record change its line once (a line put back is put
    // back once).
    std::vector<LineEdit> unique;
    std::set<std::size_t> changedRecords;
    for (LineEdit& e : edits) {
        if (!changedRecords.insert(e.record).second)
            continue;
        if (!unique.empty() && unique.back().start == e.start && unique.back().end == e.end &&
            !e.insert())
            failConflict(path, 0); // one line, two different changes
        if (!unique.empty() && e.start < unique.back().end)
            failConflict(path, 0);
        unique.push_back(std::move(e));
    }
    c.content = applyLineEdits(old, unique);

    // Where every source lies now. Line numbers are counted in one pass
    // over the new content, from source to source in file order.
    for (auto& [first, source] : sources) {
        LineSource moved = source;
        if (source.valid) {
            const LineOwner range{source.offset, source.length, source.order, copyRoot[first]};
            const quint64 start = movedOffset(range, unique, false);
            const quint64 end = movedOffset(range, unique, true);
            moved.offset = start;
            moved.length = end - start;
            moved.hash = lineSourceHash(c.content.constData() + start, end - start);
            moved.blankLines.clear();
            recordLinesOf(c.content, start, end - start, lineEncoding, &moved.blankLines);
        }
        for (const SavePlan::LineChange& change : planned.changes) {
            if (change.source != first)
                continue;
            auto& gone = moved.gone;
            auto& blanks = moved.goneBlanks;
            blanks.resize(gone.size(), 0);
            const auto at = std::lower_bound(gone.begin(), gone.end(), change.index);
            const auto i = at - gone.begin();
            const bool listed = at != gone.end() && *at == change.index;
            if (change.kind == SavePlan::LineChange::Kind::Drop && !listed) {
                gone.insert(at, change.index);
                blanks.insert(blanks.begin() + i,
                              blanksBeforeDropped[{change.source, change.index}]);
            }
            // A line written from its record is doubtful no more.
            if (change.kind != SavePlan::LineChange::Kind::Drop)
                std::erase_if(moved.doubtful,
                              [&](const DoubtfulRecord& d) { return d.index == change.index; });
            if (change.kind == SavePlan::LineChange::Kind::Insert && listed) {
                gone.erase(at);
                blanks.erase(blanks.begin() + i);
            }
        }
        c.movedSources.push_back(std::move(moved));
    }
    std::vector<LineSource*> inFileOrder;
    for (LineSource& moved : c.movedSources) {
        if (moved.valid)
            inFileOrder.push_back(&moved);
    }
    std::sort(inFileOrder.begin(), inFileOrder.end(),
              [](const LineSource* a, const LineSource* b) { return a->offset < b->offset; });
    quint64 counted = 0;
    std::size_t lineFeeds = 0;
    for (LineSource* moved : inFileOrder) {
        lineFeeds += lineFeedsIn(c.content, counted, moved->offset, lineEncoding);
        counted = std::max(counted, moved->offset);
        moved->firstLine = 1 + lineFeeds;
    }

    // The pending records after the rewritten lines.
    const qsizetype contentEnd = c.content.size();
    if (!planned.lineEnds.empty() && contentEnd > markLength(lineEncoding) &&
        endsInsideLine(c.content, lineEncoding))
        c.content += lineEnd;
    c.firstLineAt = c.content.size() - contentEnd;
    c.batch = c.content.mid(contentEnd);
    encodeLines(planned, k, encoding, path, c.batch, c.lineEnds);
    c.content.truncate(contentEnd);
    c.content += c.batch;
    c.appendedAt = contentEnd;
    c.rewrite = true;
    QByteArray written = c.batch;
    for (const LineEdit& e : unique)
        written += e.bytes;
    c.tally = tallyAppended(tally, written, encoding, c.content.size());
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
        fail(path, QString::fromUtf8(e.what()));
    }
}

// Appends the batch under its journal and flushes it to the disk. On a
// failure the file is cut back to its old size and the journal removed.
void appendDurably(CategoryAppend& c, const QString& path, int category,
                   const SaveOptions& options) {
    const QString& note = options.journalNote;
    struct stat info {};
    if (::fstat(c.file.get(), &info) != 0)
        fail(path, describeSystemError(errno));
    c.appendedAt = info.st_size;
    if (!c.batch.isEmpty()) {
        JournalEntry entry = journalEntryFor(path, category, info, note);
        entry.records = c.count;
        entry.batch = c.batch;
        c.journal = journalOrFail(path, entry);
        if (options.beforeAppend)
            options.beforeAppend(category, c.appendedAt, c.batch, c.count);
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
    const QString& note = options.journalNote;
    struct stat info {};
    if (::fstat(c.file.get(), &info) != 0)
        fail(path, describeSystemError(errno));
    JournalEntry entry = journalEntryFor(path, category, info, note);
    entry.records = c.lineEnds.size();
    entry.rewrite = true;
    entry.oldSha1 = QCryptographicHash::hash(c.oldContent, QCryptographicHash::Sha1).toHex();
    entry.oldContent = c.oldContent;
    entry.batch = c.content;
    c.journal = journalOrFail(path, entry);
    if (options.beforeAppend && c.count > 0 && !c.batch.isEmpty())
        options.beforeAppend(category, c.appendedAt, c.batch, c.count);
    // Lines a program that takes no lock appended since the old content was
    // read go after the new content (LockedFile.h says how).
    if (const int error = overwriteKeepingAppended(c.file.get(), c.content, c.oldContent.size());
        error != 0) {
        // The old content back; where even that fails, the journal stays
        // and the next load or save finishes the rewrite.
        if (overwriteWhole(c.file.get(), c.oldContent) == 0) {
            removeJournal(c.journal);
            c.journal.clear();
            fail(path, describeSystemError(error));
        }
        c.journal.clear();
        fail(path, QStringLiteral("%1; файл будет дописан при следующей загрузке или сохранении")
                       .arg(describeSystemError(error)));
    }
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

// Where the lines the save wrote lie now.
void placeWritten(const CategoryAppend& c, const SavePlan::Category& planned,
                  SaveOutcome::Placed& placed) {
    placed.rewritten = c.rewrite;
    placed.sources = c.movedSources;
    placed.changes = planned.changes.size();
    const QByteArray& written = c.batch;
    qsizetype from = c.firstLineAt;
    for (std::size_t i = 0; i < c.lineEnds.size() && i < planned.appended.size(); ++i) {
        const qsizetype to = c.lineEnds[i];
        LineSource line;
        line.firstPosition = planned.appended[i];
        line.count = 1;
        line.offset = quint64(c.appendedAt + from);
        line.length = quint64(to - from);
        line.hash = lineSourceHash(written.constData() + from, std::size_t(to - from));
        placed.appended.push_back(line);
        from = to;
    }
}

} // namespace

std::vector<SettledJournal> settleLeftoverJournals(const CategoryFileNames& fileNames,
                                                   const WorkControl& control,
                                                   std::vector<SettledJournal>* settledSoFar) {
    std::vector<SettledJournal> settled;
    const auto cancelled = [&control] { return control.stop.stop_requested(); };
    for (int k = 0; k < CategoryCount; ++k) {
        const QString& path = fileNames[k];
        if (!journalExists(path))
            continue;
        try {
            FileHandle file = openForAppend(path, false);
            if (!file.isOpen())
                continue;
            lockWholeFile(file.get(), LockKind::Exclusive, path, control, cancelled);
            if (auto s = settleJournal(file.get(), path, k))
                settled.push_back(std::move(*s));
        } catch (const WorkCancelled&) {
            if (settledSoFar)
                *settledSoFar = std::move(settled);
            throw;
        } catch (const std::runtime_error& e) {
            SettledJournal failed;
            failed.category = k;
            failed.fileName = fullPath(path);
            failed.message = QString::fromUtf8(e.what());
            qCWarning(filesLog).noquote()
                << "settle" << failed.fileName << "failed -" << failed.message;
            settled.push_back(std::move(failed));
        }
    }
    return settled;
}

template <class Leaf> void planCategory(const Objects& store, SavePlan::Category& c) {
    constexpr int k = CategoryTraits<Leaf>::index;
    const RecordQueue<Leaf>& queue = store.queue<Leaf>();
    const bool narrowUtf8 = textbridge::narrowIsUtf8();
    c.count = queue.pending().size();
    c.tally = store.encodingTally(k);
    c.lines.reserve(qsizetype(c.count) * 96);
    c.lineEnds.reserve(c.count);
    for (std::size_t position : queue.pending()) {
        if (store.isRemoved(k, position))
            continue;
        appendFormattedLine(c.lines, queue[position], narrowUtf8);
        c.lineEnds.push_back(c.lines.size());
        c.appended.push_back(position);
    }
    const LineSources& sources = store.sources(k);
    for (std::size_t position : store.changedPositions(k)) {
        const LineSource* source = sources.find(position);
        if (!source || store.conflictAt(k, position))
            continue;
        SavePlan::LineChange change;
        change.position = position;
        change.source = source->firstPosition;
        change.index = position - source->firstPosition;
        const std::vector<std::size_t> copies = sources.copiesOf(position);
        change.copyOf = *std::min_element(copies.begin(), copies.end());
        const bool gone = source->isGone(change.index);
        if (store.isRemoved(k, position)) {
            if (gone)
                continue;
            change.kind = SavePlan::LineChange::Kind::Drop;
        } else {
            change.kind =
                gone ? SavePlan::LineChange::Kind::Insert : SavePlan::LineChange::Kind::Replace;
            change.line = formatLine(queue[position]);
            change.line.chop(2); // the line end: a replaced line keeps its own
        }
        c.changes.push_back(std::move(change));
    }
    if (!c.changes.empty()) {
        for (const auto& [first, source] : sources.all()) {
            c.sources.push_back(source);
            const std::vector<std::size_t> copies = sources.copiesOf(first);
            c.copyRoots.push_back(*std::min_element(copies.begin(), copies.end()));
        }
    }
}

SavePlan planSave(const Objects& store) {
    SavePlan plan;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        planCategory<Leaf>(store, plan.categories[CategoryTraits<Leaf>::index]);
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
        } catch (const UnencodableText& e) {
            giveUp(appends[k], fileNames[k]);
            failures << QString::fromUtf8(e.what());
            outcome.summary.unencodable[k] = true;
            qCWarning(filesLog).noquote()
                << "save" << fullPath(fileNames[k]) << "refused -" << failures.back();
        } catch (const std::runtime_error& e) {
            giveUp(appends[k], fileNames[k]);
            failures << QString::fromUtf8(e.what());
            qCWarning(filesLog).noquote()
                << "save" << fullPath(fileNames[k]) << "failed -" << failures.back();
        }
    };

    // Every existing file open and locked, in category order (so that two
    // saves never wait for each other crosswise), with what an earlier save
    // cut short settled first. Until the appends begin, a cancel changes
    // no file and creates none.
    for (int k = 0; k < CategoryCount; ++k) {
        const bool changes = !plan.categories[k].changes.empty();
        // A category whose pending records were all removed still has them
        // to mark saved, but nothing to write.
        const std::size_t pending = plan.categories[k].lineEnds.size() + (changes ? 1 : 0);
        appends[k].count = plan.categories[k].count;
        appends[k].due = true;
        tryCategory(k, [&](CategoryAppend& c) {
            // A link in the place of a file with nothing to write is left
            // to the load to name; one with lines to take fails below.
            struct stat entry {};
            if (pending == 0 && !changes &&
                ::lstat(QFile::encodeName(fileNames[k]).constData(), &entry) == 0 &&
                S_ISLNK(entry.st_mode)) {
                c.due = false;
                return;
            }
            c.file = openForAppend(fileNames[k], false);
            if (!c.file.isOpen()) {
                if (changes)
                    fail(fileNames[k], QStringLiteral("файл не найден, а в нём нужно изменить "
                                                      "строки загруженных записей"));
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
            if (!plan.categories[k].changes.empty()) {
                planRewrite(c, plan.categories[k], k, fileNames[k]);
                return;
            }
            struct stat info {};
            const bool open = c.file.isOpen();
            if (open && ::fstat(c.file.get(), &info) != 0)
                fail(fileNames[k], describeSystemError(errno));
            encodeBatch(c, plan.categories[k], k, open ? info.st_size : 0, fileNames[k]);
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
    std::array<qint64, CategoryCount> milliseconds{};
    for (int k = 0; k < CategoryCount; ++k) {
        QElapsedTimer clock;
        clock.start();
        tryCategory(k, [&](CategoryAppend& c) {
            if (!c.file.isOpen()) {
                c.file = openForAppend(fileNames[k], true);
                c.created = true;
                lockCategoryFile(c, fileNames[k], meter);
            }
            if (c.rewrite)
                rewriteDurably(c, fileNames[k], k, options);
            else
                appendDurably(c, fileNames[k], k, options);
        });
        milliseconds[k] = clock.elapsed();
        done += double(appends[k].batch.size());
        meter.report(0.1 + 0.9 * (total > 0 ? done / total : 1));
    }

    for (int k = 0; k < CategoryCount; ++k) {
        CategoryAppend& c = appends[k];
        if (c.due && !c.failed) {
            summary.written[k] = c.count;
            summary.created[k] = c.created;
            summary.rewritten[k] = plan.categories[k].changes.size();
            placeWritten(c, plan.categories[k], outcome.placed[k]);
            outcome.placed[k].tally = c.tally;
            qCInfo(filesLog).noquote()
                << QStringLiteral("save %1 - %2 records appended, %3 rewritten, %4 bytes written, "
                                  "%5 ms%6")
                       .arg(fullPath(fileNames[k]))
                       .arg(c.count)
                       .arg(summary.rewritten[k])
                       .arg(c.rewrite ? c.content.size() : c.batch.size())
                       .arg(milliseconds[k])
                       .arg(c.created ? QStringLiteral(", file created") : QString());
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
    bool wrote = false;
    for (int k = 0; k < CategoryCount; ++k) {
        const SaveOutcome::Placed& placed = outcome.placed[k];
        LineSources& sources = store.sources(k);
        if (placed.rewritten) {
            for (const LineSource& moved : placed.sources) {
                if (LineSource* source = sources.find(moved.firstPosition))
                    *source = moved;
            }
            // Every changed line is in the file as its record now stands;
            // the window lets nobody edit while a save runs.
            // A record whose line changed elsewhere stays as it was: the
            // operator has not decided yet.
            for (const std::size_t p : std::set<std::size_t>(store.changedPositions(k))) {
                if (store.conflictAt(k, p))
                    continue;
                store.setChanged(k, p, false);
                store.clearOriginalLine(k, p);
            }
            wrote = true;
        }
        for (const LineSource& line : placed.appended)
            sources.add(line);
        if (placed.tally.known)
            store.setEncodingTally(k, placed.tally);
        if (outcome.summary.written[k] > 0) {
            store.markSaved(k, outcome.summary.written[k]);
            wrote = true;
        }
    }
    if (wrote) {
        store.countSave();
        store.announceChanges();
        for (int k = 0; k < CategoryCount; ++k) {
            if (outcome.placed[k].rewritten || outcome.summary.written[k] > 0)
                emit store.events().recordsWritten(k);
        }
    }
    if (!outcome.failures.isEmpty())
        throw SaveError(outcome.failures.toStdString(), outcome.summary);
    return outcome.summary;
}

void convertToUtf8(Objects& store, int category) {
    // What the file holds counts as UTF-8: the rewrite and the appends
    // then take UTF-8.
    EncodingTally tally;
    tally.known = true;
    tally.utf8 = true;
    store.setEncodingTally(category, tally);
    for (const auto& [first, source] : store.sources(category).all()) {
        for (std::size_t index = 0; index < source.count; ++index) {
            const std::size_t p = first + index;
            if (!source.isGone(index) && !store.isRemoved(category, p) && !source.doubtfulAt(index))
                store.setChanged(category, p, true);
        }
    }
    store.announceChanges();
}

SaveSummary savePending(Objects& store, const CategoryFileNames& fileNames,
                        const WorkControl& control, const SaveOptions& options) {
    return applySave(store, writeSave(planSave(store), fileNames, control, options));
}
