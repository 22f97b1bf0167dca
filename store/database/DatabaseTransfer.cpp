#include "DatabaseTransfer.h"

#include "CategoryLine.h"
#include "CategoryLoad.h"
#include "CopyText.h"
#include "PgConnection.h"
#include "SchemaSql.h"
#include "SystemError.h"
#include "TextBridge.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <memory>

QString TransferSummary::describe(const QString& done) const {
    std::size_t total = 0;
    QStringList parts;
    for (int k = 0; k < CategoryCount; ++k) {
        total += records[std::size_t(k)];
        const QString caption = visitCategory(k, []<class Leaf>(std::type_identity<Leaf>) {
            return QString::fromUtf8(CategoryTraits<Leaf>::caption);
        });
        parts += fileMissing[std::size_t(k)]
                     ? QStringLiteral("%1: нет файла").arg(caption)
                     : QStringLiteral("%1: %2").arg(caption).arg(records[std::size_t(k)]);
    }
    return QStringLiteral("%1: %2 (%3).")
        .arg(done)
        .arg(total)
        .arg(parts.join(QStringLiteral(", ")));
}

namespace {

QString fileNameOf(int category) {
    return visitCategory(category, []<class Leaf>(std::type_identity<Leaf>) {
        return QString::fromUtf8(CategoryTraits<Leaf>::fileName);
    });
}

template <class Leaf> std::string copyRows(const LoadedRecords& records) {
    std::string rows;
    rows.reserve(records.count<Leaf>() * 80);
    records.forEach<Leaf>([&](const Leaf& record) { copytext::appendRow(rows, record); });
    return rows;
}

} // namespace

TransferSummary importCategoryFiles(PgConnection& connection, const QString& folder, bool again) {
    const QDir dir(folder);
    if (!dir.exists())
        throw std::runtime_error(
            QStringLiteral("Папка «%1» не найдена.").arg(fullPath(folder)).toStdString());
    TransferSummary summary;
    CategoryFileNames names;
    std::array<QByteArray, CategoryCount> contents;
    std::array<std::string, CategoryCount> hashes;
    bool anyFile = false;
    for (int k = 0; k < CategoryCount; ++k) {
        names[std::size_t(k)] = dir.filePath(fileNameOf(k));
        if (!QFileInfo::exists(names[std::size_t(k)])) {
            summary.fileMissing[std::size_t(k)] = true;
            continue;
        }
        anyFile = true;
        // Read as the load reads it: under its shared lock, a save cut
        // short settled first.
        contents[std::size_t(k)] = readCategoryFile(names[std::size_t(k)], k).bytes;
        hashes[std::size_t(k)] =
            QCryptographicHash::hash(contents[std::size_t(k)], QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
    }
    if (!anyFile)
        throw std::runtime_error(QStringLiteral("В папке «%1» нет ни одного файла категорий.")
                                     .arg(fullPath(folder))
                                     .toStdString());
    const std::array<QByteArray, CategoryCount> kept = contents;
    const LoadResult loaded = parseCategoryContents(kept, names);

    PgTransaction transaction(connection);
    schema::requireSchema(connection);
    for (int k = 0; k < CategoryCount; ++k) {
        if (summary.fileMissing[std::size_t(k)] || contents[std::size_t(k)].isEmpty())
            continue;
        const PgResult before = connection.query(
            "SELECT file, to_char(imported_at, 'DD.MM.YYYY HH24:MI'), imported_by FROM imports "
            "WHERE hash = $1",
            {hashes[std::size_t(k)]});
        if (before.rows() > 0 && !again)
            throw DatabaseError(
                QStringLiteral("Файл «%1» уже импортирован в базу (%2, пользователь %3): ничего "
                               "не импортировано. Чтобы добавить его записи ещё раз, "
                               "запустите импорт с --import-again.")
                    .arg(fullPath(names[std::size_t(k)]),
                         QString::fromUtf8(before.value(0, 1).data(),
                                           qsizetype(before.value(0, 1).size())),
                         QString::fromUtf8(before.value(0, 2).data(),
                                           qsizetype(before.value(0, 2).size()))),
                importedBefore);
    }
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = categoryIndex<Leaf>;
        if (summary.fileMissing[k] || contents[k].isEmpty())
            return;
        const std::size_t count = loaded.records.count<Leaf>();
        if (count > 0)
            connection.copyIn("COPY " + schema::tableName<Leaf>() + " (" +
                                  schema::fieldColumns<Leaf>() + ") FROM STDIN",
                              copyRows<Leaf>(loaded.records));
        connection.query("INSERT INTO imports (hash, file, records) VALUES ($1, $2, $3) "
                         "ON CONFLICT (hash) DO UPDATE SET file = EXCLUDED.file, records = "
                         "EXCLUDED.records, imported_by = current_user, imported_at = now()",
                         {hashes[k], fullPath(names[k]).toStdString(), std::to_string(count)});
        summary.records[k] = count;
    });
    transaction.commit();
    return summary;
}

TransferSummary exportCategoryFiles(PgConnection& connection, const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists())
        throw std::runtime_error(
            QStringLiteral("Папка «%1» не найдена.").arg(fullPath(folder)).toStdString());
    TransferSummary summary;
    std::array<std::unique_ptr<QSaveFile>, CategoryCount> files;
    PgTransaction transaction(connection, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    schema::requireSchema(connection);
    const bool narrowIsUtf8 = textbridge::narrowIsUtf8();
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = categoryIndex<Leaf>;
        auto& file = files[k];
        file = std::make_unique<QSaveFile>(dir.filePath(fileNameOf(k)));
        const auto failed = [&] {
            return std::runtime_error(QStringLiteral("Файл «%1» не записан: %2.")
                                          .arg(fullPath(file->fileName()), file->errorString())
                                          .toStdString());
        };
        if (!file->open(QIODevice::WriteOnly))
            throw failed();
        QByteArray lines;
        const auto flush = [&] {
            if (file->write(lines) != lines.size())
                throw failed();
            lines.clear();
        };
        connection.copyOut("COPY (SELECT " + schema::fieldColumns<Leaf>() + " FROM " +
                               schema::tableName<Leaf>() +
                               " WHERE NOT deleted ORDER BY id) TO STDOUT",
                           [&](std::string_view row) {
                               Leaf record;
                               copytext::readFields(row, record);
                               appendFormattedLine(lines, record, narrowIsUtf8);
                               ++summary.records[k];
                               if (lines.size() > (1 << 20))
                                   flush();
                           });
        flush();
    });
    transaction.commit();
    for (auto& file : files)
        if (!file->commit())
            throw std::runtime_error(QStringLiteral("Файл «%1» не записан: %2.")
                                         .arg(fullPath(file->fileName()), file->errorString())
                                         .toStdString());
    return summary;
}
