#pragma once

#include "Objects.h"

#include <QByteArray>
#include <QUuid>
#include <cstddef>
#include <vector>

// The lines of a recovery file. Each line is one record: its category
// index, a CRC-32 and its category file line (UTF-8, without the line end),
// so that a line torn by a crash in the middle of a write is seen and
// skipped; on a database, the record's key too (Objects::entryKey). A line
// "b …" marks a batch a save was about to append.
namespace recovery {

// One record of a recovery file.
struct Entry {
    int category = 0;
    QByteArray line; // the category file line, UTF-8, without CR LF
    QUuid key = {};  // the pending record's key; null when the file keeps none
    bool operator==(const Entry&) const = default;
};

// A batch a save was about to append for a category: the first `records`
// entries of that category before it in the file, whose lines were to lie
// at `offset` of the category file, `size` bytes with SHA-1 `sha1`.
struct Batch {
    int category = 0;
    qint64 offset = 0;
    qint64 size = 0;
    QByteArray sha1; // hex
    std::size_t records = 0;
    std::size_t entriesBefore = 0; // entries of the category before it in the file
    bool operator==(const Batch&) const = default;
};
Batch batchOf(int category, qint64 offset, const QByteArray& bytes, std::size_t records);

struct Contents {
    std::vector<Entry> entries;
    std::size_t damagedLines = 0; // torn or garbled lines, skipped
    std::vector<Batch> batches;
};

QByteArray encode(const Batch& batch);
QByteArray encode(const Entry& entry);
Contents decode(const QByteArray& bytes);

// The store's record, at position `position` of its category's queue, as an entry.
Entry entryOf(const Objects& store, int category, std::size_t position);
// The entries of each pending record of the store, category by category.
std::vector<Entry> pendingEntries(const Objects& store);
// Appends each entry's record to the store as pending, in order.
void pushPending(Objects& store, const std::vector<Entry>& entries);

} // namespace recovery
