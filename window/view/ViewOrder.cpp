#include "ViewOrder.h"

#include "CategoryLine.h"
#include "CellMatch.h"
#include "ParallelJobs.h"
#include "ParallelSort.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace {

// Slices of [0, n) for the workers: a few per worker, so that an uneven
// slice does not hold the others up.
struct Slices {
    Slices(std::size_t n, unsigned threads)
        : count(std::max<std::size_t>(
              1, std::min<std::size_t>(n / 4096, workerCount(threads) * std::size_t{4}))),
          n(n) {}
    std::size_t begin(std::size_t i) const { return n * i / count; }
    std::size_t end(std::size_t i) const { return n * (i + 1) / count; }
    std::size_t count;
    std::size_t n;
};

// A sort key that puts `rank` first and the queue position second, so that
// sorting keys that are all different gives a stable order.
std::uint64_t keyOf(std::uint32_t rank, std::size_t position) {
    return (std::uint64_t(rank) << 32) | std::uint64_t(position);
}

// The positions the sorted keys carry in their lower half. Keys of a
// stable order (the radix sort's) may repeat their upper half; keys for
// the comparison sort must be all different.
std::vector<std::size_t> positionsIn(const std::vector<std::uint64_t>& keys, unsigned threads) {
    std::vector<std::size_t> positions(keys.size());
    const Slices slices(keys.size(), threads);
    runJobs(slices.count, threads, [&](std::size_t s) {
        for (std::size_t i = slices.begin(s); i < slices.end(s); ++i)
            positions[i] = std::size_t(keys[i] & 0xFFFFFFFFu);
    });
    return positions;
}

std::vector<std::size_t> positionsOf(std::vector<std::uint64_t>& keys, unsigned threads) {
    parallelSort(keys, std::less<>(), threads);
    return positionsIn(keys, threads);
}

template <class Leaf>
std::vector<std::size_t> sortByInteger(const RecordQueue<Leaf>& queue, int32_t Leaf::*member,
                                       SortOrder order, unsigned threads) {
    std::vector<std::uint64_t> keys(queue.size());
    const Slices slices(keys.size(), threads);
    runJobs(slices.count, threads, [&](std::size_t s) {
        auto record = queue.iteratorAt(slices.begin(s));
        for (std::size_t i = slices.begin(s); i < slices.end(s); ++i, ++record) {
            // Offset so that the unsigned order is the signed one.
            std::uint32_t rank = std::uint32_t((*record).*member) ^ 0x80000000u;
            if (order == SortOrder::Descending)
                rank = ~rank;
            keys[i] = keyOf(rank, i);
        }
    });
    // A radix sort of the 32-bit ranks: stable, so equal cells keep their
    // queue order in either direction, and it costs a few passes over the
    // keys instead of a comparison sort's log n.
    parallelRadixSortByHigh32(keys, threads);
    return positionsIn(keys, threads);
}

using TextIds = std::unordered_map<std::string_view, std::uint32_t>;

// Each record's text as a number: the records of each slice number the
// texts they meet in that slice, and the slices' numbers are then mapped
// onto one list of the distinct texts, each once.
struct TextNumbers {
    std::vector<std::uint32_t> ids; // per record, its slice's number of its text
    std::vector<std::vector<std::uint32_t>> toDistinct; // per slice, its numbers in `distinct`
    std::vector<std::string_view> distinct;             // into the records, which stay meanwhile
};

template <class Leaf>
TextNumbers numberTexts(const RecordQueue<Leaf>& queue, std::string Leaf::*member,
                        const Slices& slices, unsigned threads) {
    TextNumbers numbers;
    numbers.ids.resize(queue.size());
    std::vector<std::vector<std::string_view>> sliceTexts(slices.count);
    runJobs(slices.count, threads, [&](std::size_t s) {
        TextIds local;
        auto record = queue.iteratorAt(slices.begin(s));
        for (std::size_t i = slices.begin(s); i < slices.end(s); ++i, ++record) {
            const std::string& text = (*record).*member;
            const auto [it, added] = local.try_emplace(text, std::uint32_t(sliceTexts[s].size()));
            if (added)
                sliceTexts[s].push_back(text);
            numbers.ids[i] = it->second;
        }
    });

    TextIds global;
    numbers.toDistinct.resize(slices.count);
    for (std::size_t s = 0; s < slices.count; ++s) {
        numbers.toDistinct[s].reserve(sliceTexts[s].size());
        for (std::string_view text : sliceTexts[s]) {
            const auto [it, added] =
                global.try_emplace(text, std::uint32_t(numbers.distinct.size()));
            if (added)
                numbers.distinct.push_back(text);
            numbers.toDistinct[s].push_back(it->second);
        }
    }
    return numbers;
}

struct CollationRanks {
    std::vector<std::uint32_t> of; // per distinct text
    std::uint32_t highest = 0;
};

// The rank of each text in Russian collation. Texts that collate as equal
// share a rank, so that their records keep their queue order.
CollationRanks collationRanks(const std::vector<std::string_view>& texts, unsigned threads) {
    std::vector<QCollatorSortKey> sortKeys(texts.size(), QCollatorSortKey(QCollator().sortKey({})));
    const Slices slices(texts.size(), threads);
    runJobs(slices.count, threads, [&](std::size_t s) {
        QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
        for (std::size_t d = slices.begin(s); d < slices.end(s); ++d)
            sortKeys[d] = collator.sortKey(CharToSysString(texts[d].data()));
    });
    std::vector<std::uint32_t> byKey(texts.size());
    for (std::size_t d = 0; d < byKey.size(); ++d)
        byKey[d] = std::uint32_t(d);
    parallelSort(
        byKey,
        [&](std::uint32_t a, std::uint32_t b) { return sortKeys[a].compare(sortKeys[b]) < 0; },
        threads);
    CollationRanks ranks;
    ranks.of.resize(texts.size());
    for (std::size_t r = 0; r < byKey.size(); ++r) {
        if (r > 0 && sortKeys[byKey[r - 1]].compare(sortKeys[byKey[r]]) != 0)
            ++ranks.highest;
        ranks.of[byKey[r]] = ranks.highest;
    }
    return ranks;
}

// Texts repeat a lot (brands, colours, models), so each distinct text is
// collated once: every record gets the number of its text, the distinct
// texts are ranked in Russian collation, and the records are sorted by rank.
template <class Leaf>
std::vector<std::size_t> sortByText(const RecordQueue<Leaf>& queue, std::string Leaf::*member,
                                    SortOrder order, unsigned threads) {
    const Slices slices(queue.size(), threads);
    const TextNumbers numbers = numberTexts(queue, member, slices, threads);
    const CollationRanks ranks = collationRanks(numbers.distinct, threads);
    std::vector<std::uint64_t> keys(queue.size());
    runJobs(slices.count, threads, [&](std::size_t s) {
        for (std::size_t i = slices.begin(s); i < slices.end(s); ++i) {
            const std::uint32_t r = ranks.of[numbers.toDistinct[s][numbers.ids[i]]];
            keys[i] = keyOf(order == SortOrder::Ascending ? r : ranks.highest - r, i);
        }
    });
    return positionsOf(keys, threads);
}

template <class Leaf>
std::vector<std::size_t> filter(const RecordQueue<Leaf>& queue, const QString& text,
                                std::optional<std::span<const std::size_t>> among,
                                unsigned threads) {
    const std::size_t n = among ? among->size() : queue.size();
    const auto positionAt = [&](std::size_t i) { return among ? (*among)[i] : i; };
    if (text.isEmpty()) {
        std::vector<std::size_t> all(n);
        for (std::size_t i = 0; i < n; ++i)
            all[i] = positionAt(i);
        return all;
    }
    const CellMatcher matcher(text);
    const Slices slices(n, threads);
    std::vector<std::vector<std::size_t>> found(slices.count);
    runJobs(slices.count, threads, [&](std::size_t s) {
        CellMatcher::Memo memo;
        for (std::size_t i = slices.begin(s); i < slices.end(s); ++i) {
            const std::size_t position = positionAt(i);
            if (matcher.matches(queue[position], memo))
                found[s].push_back(position);
        }
    });
    std::vector<std::size_t> result;
    std::size_t total = 0;
    for (const auto& part : found)
        total += part.size();
    result.reserve(total);
    for (const auto& part : found)
        result.insert(result.end(), part.begin(), part.end());
    return result;
}

} // namespace

std::vector<std::size_t> sortedPositions(const Objects& store, int category, int column,
                                         SortOrder order, unsigned threads) {
    return store.withQueue(category, [&]<class Leaf>(const RecordQueue<Leaf>& queue) {
        const auto& fields = CategoryTraits<Leaf>::fields;
        if (column < 0 || std::size_t(column) >= fields.size())
            throw std::out_of_range("column out of range: " + std::to_string(column));
        if (queue.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("too many records to sort");
        const auto& field = fields[std::size_t(column)];
        if (field.kind() == FieldKind::Integer)
            return sortByInteger(queue, field.integer, order, threads);
        return sortByText(queue, field.text, order, threads);
    });
}

std::vector<std::size_t> matchingPositions(const Objects& store, int category, const QString& text,
                                           unsigned threads) {
    return store.withQueue(
        category, [&](const auto& queue) { return filter(queue, text, std::nullopt, threads); });
}

std::vector<std::size_t> matchingPositions(const Objects& store, int category, const QString& text,
                                           std::span<const std::size_t> positions,
                                           unsigned threads) {
    return store.withQueue(
        category, [&](const auto& queue) { return filter(queue, text, positions, threads); });
}
