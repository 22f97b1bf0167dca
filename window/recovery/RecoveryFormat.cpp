/*
 * Turns records and batch marks into checksummed text lines and back, and moves records between
 * the store and that form. Both encoders put the CRC of the body in front of it; decode splits at
 * line feeds, tells the two kinds of line apart and checks each on its own, so one bad line costs
 * no other. On the way out pendingEntries collects the store's records through entryOf, and on the
 * way back pushPending parses them into typed records again.
 */
#include "RecoveryFormat.h"

#include "Categories.h"
#include "CategoryLine.h"
#include "TextBridge.h"

#include <QCryptographicHash>
#include <QList>
#include <algorithm>
#include <array>
#include <optional>

namespace recovery {

namespace {

// Evaluated at compile time. Entry n is the byte n carried through eight shift steps, which lets
// crc32 do one lookup per byte.
constexpr std::array<quint32, 256> crcTable() {
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// The common reflected CRC-32, as in zlib: "123456789" gives cbf43926.
quint32 crc32(QByteArrayView bytes) {
    static constexpr std::array<quint32, 256> table = crcTable();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ static_cast<quint8>(b)) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The zeros in front matter, because the parsers take exactly eight characters: 0x1a2b becomes
// "00001a2b".
QByteArray crcText(QByteArrayView body) {
    return QByteArray::number(crc32(body), 16).rightJustified(8, '0');
}

// "cccccccc b k offset size sha1 records": a batch a save was about to
// append, with the CRC of what follows it.
bool isBatchLine(QByteArrayView line) {
    // An entry has its category digit at index 9, so a 'b' there is enough to tell the kinds
    // apart. The size check also makes the slicing in parseBatch valid.
    return line.size() >= 11 && line[8] == ' ' && line[9] == 'b' && line[10] == ' ';
}

std::optional<Batch> parseBatch(QByteArrayView line) {
    const QByteArrayView body = line.sliced(9);
    const QList<QByteArray> fields = body.toByteArray().split(' ');
    // The body "b 2 4096 120 <sha1> 3" splits into six fields: the letter, category 2, offset
    // 4096, size 120, the hash and 3 records.
    if (line.first(8) != crcText(body) || fields.size() != 6)
        return std::nullopt;
    Batch batch;
    bool good[4] = {};
    batch.category = fields[1].toInt(&good[0]);
    batch.offset = fields[2].toLongLong(&good[1]);
    batch.size = fields[3].toLongLong(&good[2]);
    batch.sha1 = fields[4];
    batch.records = std::size_t(fields[5].toULongLong(&good[3]));
    if (!(good[0] && good[1] && good[2] && good[3] && batch.category >= 0 &&
          batch.category < CategoryCount && batch.offset >= 0 && batch.size > 0))
        return std::nullopt;
    return batch;
}

// The key's text in an entry: 36 characters, without braces.
constexpr qsizetype keyLength = 36;

// "cccccccc k line", or "cccccccc k:key line" with the record's key: the CRC
// of what follows it, then the category index. A reader that knows no keys
// skips a keyed line as damaged rather than taking the key for a field.
std::optional<Entry> parseEntry(QByteArrayView line) {
    if (line.size() < 11 || line[8] != ' ' || (line[10] != ' ' && line[10] != ':'))
        return std::nullopt;
    // The category is a single character, so this layout carries indexes 0 to 9; a two-digit index
    // would put a digit at index 10 and fail the test above.
    const int category = line[9] - '0';
    if (category < 0 || category >= CategoryCount)
        return std::nullopt;
    const QByteArrayView body = line.sliced(9);
    if (line.first(8) != crcText(body))
        return std::nullopt;
    if (line[10] == ' ')
        return Entry{category, body.sliced(2).toByteArray(), {}};
    // In a keyed body the digit and colon take indexes 0 and 1, the key 2 to 37, the space 38, and
    // the line starts at 39. An empty line is still accepted.
    if (body.size() < 2 + keyLength + 1 || body[2 + keyLength] != ' ')
        return std::nullopt;
    const QUuid key = QUuid::fromString(QLatin1StringView(body.sliced(2, keyLength)));
    if (key.isNull())
        return std::nullopt;
    return Entry{category, body.sliced(2 + keyLength + 1).toByteArray(), key};
}

} // namespace

// `entry.line` must hold no line feed, since decode would split the record there. A null key gives
// the form without a key.
QByteArray encode(const Entry& entry) {
    QByteArray body = QByteArray::number(entry.category);
    if (!entry.key.isNull())
        body += ':' + entry.key.toByteArray(QUuid::WithoutBraces);
    body += ' ' + entry.line;
    return crcText(body) + ' ' + body + '\n';
}

Contents decode(const QByteArray& bytes) {
    Contents contents;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        // Without its line feed the tail counts as damaged, even if its text happens to be
        // complete.
        if (end < 0) { // the last write was cut short
            ++contents.damagedLines;
            break;
        }
        const QByteArrayView line(bytes.constData() + start, end - start);
        start = end + 1;
        if (isBatchLine(line)) {
            if (std::optional<Batch> batch = parseBatch(line)) {
                // Not stored in the mark but counted from the entries decoded so far; damaged
                // lines are not among them.
                batch->entriesBefore = std::size_t(
                    std::count_if(contents.entries.begin(), contents.entries.end(),
                                  [&](const Entry& e) { return e.category == batch->category; }));
                contents.batches.push_back(std::move(*batch));
            } else {
                ++contents.damagedLines;
            }
        } else if (std::optional<Entry> entry = parseEntry(line)) {
            contents.entries.push_back(std::move(*entry));
        } else {
            ++contents.damagedLines;
        }
    }
    return contents;
}

Batch batchOf(int category, qint64 offset, const QByteArray& bytes, std::size_t records) {
    return {category,     offset,
            bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex(),
            records,      0};
}

QByteArray encode(const Batch& batch) {
    const QByteArray body = "b " + QByteArray::number(batch.category) + ' ' +
                            QByteArray::number(batch.offset) + ' ' +
                            QByteArray::number(batch.size) + ' ' + batch.sha1 + ' ' +
                            QByteArray::number(quint64(batch.records));
    return crcText(body) + ' ' + body + '\n';
}

Entry entryOf(const Objects& store, int category, std::size_t position) {
    Entry entry{category, {}, store.entryKey(category, position)};
    store.withQueue(category, [&](const auto& queue) {
        appendFormattedLine(entry.line, queue[position], textbridge::narrowIsUtf8());
    });
    // appendFormattedLine ends the line with CR LF, while a recovery line has its own ending.
    entry.line.chop(2); // CR LF
    return entry;
}

std::vector<Entry> pendingEntries(const Objects& store) {
    std::vector<Entry> entries;
    for (int k = 0; k < CategoryCount; ++k) {
        store.withQueue(k, [&](const auto& queue) {
            // Follows the order of the queue's pending positions, which matters because
            // dropEntries removes entries from the front of a category.
            for (const std::size_t position : queue.pending())
                entries.push_back(entryOf(store, k, position));
        });
    }
    return entries;
}

void pushPending(Objects& store, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        // Picks the record type for the index at run time. The index must be valid, which
        // parseEntry has checked for decoded entries.
        visitCategory(entry.category, [&]<class Leaf>(std::type_identity<Leaf>) {
            Leaf record;
            readLine(record, QString::fromUtf8(entry.line));
            // An entry read from a file without keys gets a new key here, so the same line
            // restored twice has two different keys.
            store.pushPending(record, entry.key.isNull() ? QUuid::createUuid() : entry.key);
        });
    }
}

} // namespace recovery
