/*
 * Appends each category's pending records to its file by building a full replacement beside it and
 * renaming that over the old one. savePending first plans which categories need a file, then
 * stages every replacement, then commits them one by one, marking a category's records saved only
 * after its commit. A failure in one category is collected and the others still go on; a cancel
 * ends the whole save. SaveSummary carries the counts to the operator's message.
 */
#include "CategorySave.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <memory>

namespace {

[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw std::runtime_error(
        QStringLiteral("Не удалось сохранить файл «%1»: %2").arg(path, reason).toStdString());
}

} // namespace

std::size_t SaveSummary::total() const {
    std::size_t sum = 0;
    for (std::size_t n : written)
        sum += n;
    return sum;
}

QString SaveSummary::describe() const {
    // Files created empty count no records, so a save that only created missing files also gives
    // this message.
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

// A category file's replacement, written in full beside it and waiting to
// be put in its place.
struct StagedReplacement {
    QString path;
    // Null until a replacement is staged; destroying it uncommitted discards the temporary file.
    std::unique_ptr<QSaveFile> file;
};

// The bytes a replacement is written in, so that a cancel is noticed soon.
constexpr qsizetype writeSlice = qsizetype(8) << 20;

StagedReplacement stageReplacement(const QString& path, const QByteArray& lines,
                                   ProgressMeter& meter, double& written, double total) {
    refuseNonRegularFile(path);
    // Stays empty for a missing file, so the new lines then start the file with no line end before
    // them.
    QByteArray old;
    if (QFileInfo::exists(path))
        old = readCategoryFile(path);

    StagedReplacement staged{path, std::make_unique<QSaveFile>(path)};
    QSaveFile& file = *staged.file;
    if (!file.open(QIODevice::WriteOnly))
        fail(path, file.errorString());
    const auto writeAll = [&](const QByteArray& bytes) {
        // With 8 MiB slices, 20 MiB goes out as 8, 8 and 4, with a cancel check before each.
        for (qsizetype done = 0; done < bytes.size(); done += writeSlice) {
            meter.throwIfCancelled(); // the QSaveFile's destructor drops the temporary file
            const qsizetype n = std::min(writeSlice, bytes.size() - done);
            if (file.write(bytes.constData() + done, n) != n)
                return false;
            written += double(n);
            meter.report(total > 0 ? written / total : 1);
        }
        return true;
    };
    // The && keeps the order and stops at the first failed write. Ten old bytes without a final
    // line feed and 20 new ones give 32, the CR LF between them included.
    const bool ok = writeAll(old) &&
                    (old.isEmpty() || old.endsWith('\n') || file.write("\r\n", 2) == 2) &&
                    writeAll(lines);
    if (!ok) {
        // Taken before cancelWriting so that the text describes the write that failed.
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(path, reason);
    }
    return staged;
}

void putInPlace(StagedReplacement& staged) {
    if (!staged.file->commit())
        fail(staged.path, staged.file->errorString());
}

// Feeds only the progress total; a missing file counts as 0.
qint64 sizeOf(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

} // namespace

std::vector<SettledJournal> settleLeftoverJournals(const CategoryFileNames& fileNames) {
    (void)fileNames;
    return {};
}

SaveSummary savePending(Objects& store, const CategoryFileNames& fileNames,
                        const WorkControl& control, const SaveOptions& options) {
    (void)options;
    ProgressMeter meter(control);
    SaveSummary summary;
    QStringList failures;

    // Which categories get a replacement, and their new lines.
    struct Planned {
        QByteArray lines;
        std::size_t count = 0;
        bool missing = false;
        bool due = false;
    };
    std::array<Planned, CategoryCount> plan;
    double total = 0;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        const RecordQueue<Leaf>& queue = store.queue<Leaf>();
        const QString& path = fileNames[k];
        Planned& p = plan[k];
        // exists() follows links, so a dangling link needs the second test to not count as
        // missing.
        p.missing = !QFileInfo(path).exists() && !QFileInfo(path).isSymLink();
        if (queue.pending().empty() && !p.missing)
            return;
        meter.throwIfCancelled();
        p.due = true;
        p.count = queue.pending().size();
        p.lines = pendingLines(queue);
        total += double(sizeOf(path) + p.lines.size());
    });

    // Every replacement written before any is put in place, so that a
    // cancel up to here changes no file.
    std::array<StagedReplacement, CategoryCount> staged;
    double written = 0;
    for (int k = 0; k < CategoryCount; ++k) {
        if (!plan[k].due)
            continue;
        try {
            staged[k] = stageReplacement(fileNames[k], plan[k].lines, meter, written, total);
        } catch (const WorkCancelled&) {
            // Unwinding destroys the replacements staged so far, and their temporary files with
            // them.
            throw;
        } catch (const std::runtime_error& e) {
            failures << QString::fromUtf8(e.what());
        }
        // The lines are in the temporary file by now; only the count is needed later.
        plan[k].lines = QByteArray();
    }
    // Last cancel check before the first file changes.
    meter.throwIfCancelled();

    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        // Not due, or its staging failed; in the latter case the records stay pending.
        if (!staged[k].file)
            return;
        try {
            putInPlace(staged[k]);
            // Must follow the commit: if that throws, this is skipped and the records remain
            // pending for the next save.
            store.queue<Leaf>().markSaved(plan[k].count);
            summary.written[k] = plan[k].count;
            summary.created[k] = plan[k].missing;
        } catch (const std::runtime_error& e) {
            failures << QString::fromUtf8(e.what());
        }
    });
    meter.report(1, true);
    if (!failures.isEmpty())
        throw SaveError(failures.join(u'\n').toStdString(), summary);
    return summary;
}
