#pragma once

#include "BlankLines.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

// A record that the load read from a doubtful line: short, or with an
// integer that read as 0.
struct DoubtfulRecord {
    std::uint32_t index = 0;  // within its source
    std::uint32_t fields = 0; // bit i: field i kept its default or read as 0
    std::uint16_t piecesRead = 0;
    bool shortLine = false;
};

// What was wrong with a doubtful line, in Russian, for a category whose
// columns are `captions`: «4 поля вместо 9 (остальные — по умолчанию)»,
// «не число в столбце «Цена», прочитано как 0».
QString describeDoubtfulRecord(const DoubtfulRecord& doubt, const QStringList& captions);

// Where a category's records lie in its file, as this program last read or
// wrote the file. A load hands over each run of lines it parsed as one
// source; a save hands over each line it appended as a source of one
// record. A source holds no bytes: its range in the file and a hash of the
// bytes there, so that a later save can tell whether the lines are still
// those the records came from, and find each record's line again by
// cutting the range at line feeds as the load did.
struct LineSource {
    std::size_t firstPosition = 0; // queue position of the source's first record
    std::size_t count = 0;         // records, positions firstPosition .. + count - 1
    quint64 offset = 0;            // the range's first byte in the file
    quint64 length = 0;            // bytes, the line ends included
    quint64 hash = 0;              // lineSourceHash of those bytes
    std::size_t firstLine = 0;     // line number (from 1) of the range's first line; 0: unknown
    // Records (by index within the source) whose lines a save removed; the
    // range's lines are the other records', in order.
    std::vector<std::size_t> gone;
    // For each gone record, the blank lines that stood between its line and
    // the place of the record before it in the source (whether or not that
    // record's line is still there; the range's start for the first), which
    // is where it goes back when it is restored. Each count stays true
    // whatever happens later to the lines around it.
    std::vector<std::size_t> goneBlanks;
    // Lines of the range (numbered from 1 within it) that hold no record:
    // blank ones, which the load leaves out.
    BlankLines blankLines;
    // The records read from doubtful lines, by index; a record whose line a
    // save rewrote leaves the list.
    std::vector<DoubtfulRecord> doubtful;
    const DoubtfulRecord* doubtfulAt(std::size_t index) const;
    // False once the file was found changed where the range lies: the
    // records' lines cannot be found again, and a save that must change
    // one of them refuses the file.
    bool valid = true;
    // When the program came to know the source (LineSources::add counts);
    // where ranges meet, the older source's lines come first.
    quint64 order = 0;

    bool isGone(std::size_t index) const;
    // goneBlanks of record `index`; 0 for a record that is not gone.
    std::size_t goneBlanksOf(std::size_t index) const;
    // The line number of record `index` (of the line it had, when gone); 0
    // when the range's first line number is not known.
    std::size_t lineOf(std::size_t index) const;
};

// The hash a source keeps of its bytes: fast, and not meant to resist
// anyone forging a collision, only to notice a file that was changed.
quint64 lineSourceHash(const char* bytes, std::size_t size);

// The end of lineSourceHash, from its four lanes after every whole 32-byte
// block of `bytes`: the bytes after the last such block, the length and the
// final mix. The load's scan fills the lanes in its own pass over the bytes
// and finishes here, so that both give the same hash.
template <class Word>
quint64 finishLineSourceHash(const Word (&lanes)[4], const char* bytes, std::size_t size) {
    constexpr quint64 k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
    quint64 h = quint64(size) * k2;
    for (const Word l : lanes) {
        h ^= quint64(l) * k2;
        h = ((h << 27) | (h >> 37)) * k1;
    }
    for (std::size_t at = size - size % 32; at < size; ++at) {
        h ^= static_cast<unsigned char>(bytes[at]);
        h *= k2;
        h ^= h >> 29;
    }
    h ^= h >> 32;
    h *= k1;
    h ^= h >> 29;
    return h;
}

// Every source of one category, by first position.
class LineSources {
public:
    void add(const LineSource& source);
    // Puts `sources` in place of every source and copy known so far, as a
    // refresh finds the lines again in the file as it is now.
    void replaceAll(const std::vector<LineSource>& sources);
    // The source that holds position `p`, if one does.
    LineSource* find(std::size_t p);
    const LineSource* find(std::size_t p) const;
    std::map<std::size_t, LineSource>& all() { return sources_; }
    const std::map<std::size_t, LineSource>& all() const { return sources_; }
    bool empty() const { return sources_.empty(); }

    // Loads of an unchanged file give the same lines again: position
    // `copy` shows the same line as `original`. Copies are one record for
    // an edit or a delete.
    void addCopies(std::size_t original, std::size_t copy, std::size_t count);
    // Every position showing the same line as `p`, `p` itself first.
    std::vector<std::size_t> copiesOf(std::size_t p) const;

private:
    std::map<std::size_t, LineSource> sources_;
    quint64 added_ = 0;
    struct CopyRange {
        std::size_t original, copy, count;
    };
    std::vector<CopyRange> copies_;
};
