#include "CategorySave.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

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

void appendAtomically(const QString& path, const QByteArray& lines) {
    refuseNonRegularFile(path);
    QByteArray old;
    if (QFileInfo::exists(path))
        old = readCategoryFile(path);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(path, file.errorString());
    const bool ok = file.write(old) == old.size() &&
                    (old.isEmpty() || old.endsWith('\n') || file.write("\r\n", 2) == 2) &&
                    file.write(lines) == lines.size();
    if (!ok) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(path, reason);
    }
    if (!file.commit())
        fail(path, file.errorString());
}

SaveSummary savePending(Objects& store, const CategoryFileNames& fileNames) {
    SaveSummary summary;
    QStringList failures;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        RecordQueue<Leaf>& queue = store.queue<Leaf>();
        const QString& path = fileNames[k];
        const bool missing = !QFileInfo(path).exists() && !QFileInfo(path).isSymLink();
        if (queue.pending().empty() && !missing)
            return;
        try {
            const std::size_t count = queue.pending().size();
            appendAtomically(path, pendingLines(queue));
            queue.markSaved(count);
            summary.written[k] = count;
            summary.created[k] = missing;
        } catch (const std::runtime_error& e) {
            failures << QString::fromUtf8(e.what());
        }
    });
    if (!failures.isEmpty())
        throw SaveError(failures.join(u'\n').toStdString(), summary);
    return summary;
}
