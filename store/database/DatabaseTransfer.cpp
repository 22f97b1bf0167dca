#include "DatabaseTransfer.h"

#include "CategoryLine.h"
#include "CategoryLoad.h"
#include "CopyText.h"
#include "DatabaseLog.h"
#include "ImportCopy.h"
#include "PgConnection.h"
#include "SchemaSql.h"
#include "SystemError.h"
#include "TextBridge.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <future>
#include <memory>
#include <openssl/evp.h>

namespace {

QString fileNameOf(int category) {
    return visitCategory(category, []<class Leaf>(std::type_identity<Leaf>) {
        return QString::fromUtf8(CategoryTraits<Leaf>::fileName);
    });
}

// The SHA-256 of a file's bytes in hex, by libcrypto, which uses the
// processor's SHA instructions where it has them (a file of a million lines
// in some 40 ms, against 350 ms for Qt's own).
std::string sha256Hex(const QByteArray& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest.data(), &length,
                   EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(length))
        .toHex()
        .toStdString();
}

// A failure of the import's or the export's folder or file.
DatabaseError transferError(DatabaseFailure::Kind kind, const QString& path,
                            const QString& reason = {}) {
    DatabaseFailure failure;
    failure.kind = kind;
    failure.path = path;
    failure.reason = reason;
    return DatabaseError(std::move(failure));
}

QString textOf(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Records the file as imported in this transaction, or throws when it was
// imported before and the import is not asked again. A second import of the
// same file running at the same moment waits here for the first to end,
// and is then refused.
void claimFile(PgConnection& connection, const std::string& hash, const QString& path,
               std::size_t records, bool again) {
    const std::vector<std::string> values{hash, path.toStdString(), std::to_string(records)};
    if (again) {
        connection.query("INSERT INTO imports (hash, file, records) VALUES ($1, $2, $3) "
                         "ON CONFLICT (hash) DO UPDATE SET file = EXCLUDED.file, records = "
                         "EXCLUDED.records, imported_by = current_user, imported_at = now()",
                         values);
        return;
    }
    const PgResult claimed = connection.query("INSERT INTO imports (hash, file, records) VALUES "
                                              "($1, $2, $3) ON CONFLICT (hash) DO NOTHING "
                                              "RETURNING hash",
                                              values);
    if (claimed.rows() == 1)
        return;
    const PgResult before = connection.query(
        "SELECT to_char(imported_at, 'DD.MM.YYYY HH24:MI'), imported_by FROM imports "
        "WHERE hash = $1",
        {hash});
    DatabaseFailure failure;
    failure.kind = DatabaseFailure::Kind::ImportedBefore;
    failure.path = path;
    failure.when = textOf(before.rows() ? before.value(0, 0) : "");
    failure.who = textOf(before.rows() ? before.value(0, 1) : "");
    throw DatabaseError(std::move(failure));
}

} // namespace

TransferSummary importCategoryFiles(PgConnection& connection, const QString& folder, bool again) {
    QElapsedTimer clock;
    clock.start();
    const QDir dir(folder);
    if (!dir.exists())
        throw transferError(DatabaseFailure::Kind::FolderMissing, fullPath(folder));
    TransferSummary summary;
    CategoryFileNames names;
    // Mapped, not copied: the parse and the hash read the pages in place.
    std::array<CategoryFileContent, CategoryCount> files;
    std::array<QByteArray, CategoryCount> contents;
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
        files[std::size_t(k)] = readCategoryFile(names[std::size_t(k)], k, {}, true);
        contents[std::size_t(k)] = files[std::size_t(k)].bytes;
    }
    if (!anyFile)
        throw transferError(DatabaseFailure::Kind::NoCategoryFiles, fullPath(folder));
    // Each file's hash on a thread of its own while the files are parsed.
    std::array<std::future<std::string>, CategoryCount> hashing;
    for (std::size_t k = 0; k < std::size_t(CategoryCount); ++k)
        if (!contents[k].isEmpty())
            hashing[k] = std::async(std::launch::async, sha256Hex, contents[k]);
    const LoadResult loaded = parseCategoryContents(contents, names);
    std::array<std::string, CategoryCount> hashes;
    for (std::size_t k = 0; k < std::size_t(CategoryCount); ++k)
        if (hashing[k].valid())
            hashes[k] = hashing[k].get();
    // The records are the parse's own now: the files' mappings, and with
    // them their shared locks, go before the database's work.
    contents = {};
    files = {};
    const qint64 readMs = clock.elapsed();

    PgTransaction transaction(connection);
    schema::requireSchema(connection);
    // Every file claimed before any is copied, so that a refused one costs
    // no COPY.
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = categoryIndex<Leaf>;
        if (!hashes[k].empty()) // a file with bytes
            claimFile(connection, hashes[k], fullPath(names[k]), loaded.records.count<Leaf>(),
                      again);
    });
    std::array<ImportWay, CategoryCount> ways{};
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = categoryIndex<Leaf>;
        ways[k] = copyImportedRecords<Leaf>(connection, loaded.records);
        summary.records[k] = loaded.records.count<Leaf>();
    });
    transaction.commit();
    QStringList wayNames;
    for (const ImportWay way : ways)
        wayNames += way == ImportWay::plain  ? QStringLiteral("plain")
                    : way == ImportWay::bulk ? QStringLiteral("bulk")
                                             : QStringLiteral("bulk+indexes");
    qCInfo(databaseLog).noquote() << "import of" << fullPath(folder) << "-"
                                  << loaded.records.count<Delivery>() +
                                         loaded.records.count<NotDelivery>() +
                                         loaded.records.count<Discount>() +
                                         loaded.records.count<Gift>() +
                                         loaded.records.count<Util>() +
                                         loaded.records.count<Repair>()
                                  << "records (" << wayNames.join(u' ') << ")," << readMs
                                  << "ms reading," << clock.elapsed() << "ms in all";
    summary.ways = ways;
    return summary;
}

TransferSummary exportCategoryFiles(PgConnection& connection, const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists())
        throw transferError(DatabaseFailure::Kind::FolderMissing, fullPath(folder));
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
            return transferError(DatabaseFailure::Kind::FileNotWritten, fullPath(file->fileName()),
                                 file->errorString());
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
            throw transferError(DatabaseFailure::Kind::FileNotWritten, fullPath(file->fileName()),
                                file->errorString());
    return summary;
}
