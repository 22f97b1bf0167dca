#pragma once

#include "CategoryLine.h"
#include "TextBridge.h"

#include <QStringView>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

// A category's content cut into runs of whole lines that can be parsed
// independently, on separate threads, and put back together in file order
// with the same records and the same counts as one pass over the whole text.

namespace chunked {

inline const char* raw(std::string_view v) { return v.data(); }
inline const char16_t* raw(QStringView v) { return v.utf16(); }

inline const char* findLineFeed(const char* from, const char* end) {
    const void* lf = std::memchr(from, '\n', std::size_t(end - from));
    return lf ? static_cast<const char*>(lf) : end;
}
inline const char16_t* findLineFeed(const char16_t* from, const char16_t* end) {
    return std::find(from, end, u'\n');
}

inline std::string_view sliceOf(std::string_view v, std::size_t from, std::size_t n) {
    return v.substr(from, n);
}
inline QStringView sliceOf(QStringView v, std::size_t from, std::size_t n) {
    return v.sliced(qsizetype(from), qsizetype(n));
}

template <class Leaf> LineReadResult readAny(Leaf& record, std::string_view line) {
    return readUtf8Line(record, line);
}
template <class Leaf> LineReadResult readAny(Leaf& record, QStringView line) {
    return readLine(record, line);
}

} // namespace chunked

// Cuts `text` into pieces of about `target` characters, each ending just
// after a line feed, except the last one, which runs to the end of the text
// (and is empty when the text is).
template <class View> std::vector<View> cutAtLineEnds(View text, std::size_t target) {
    std::vector<View> chunks;
    const std::size_t size = std::size_t(text.size());
    std::size_t start = 0;
    target = std::max<std::size_t>(target, 1);
    const auto* const data = chunked::raw(text);
    while (size - start > target) {
        const auto* const from = data + start + target - 1;
        const auto* const lf = chunked::findLineFeed(from, data + size);
        if (lf == data + size)
            break;
        const std::size_t end = std::size_t(lf - data) + 1;
        chunks.push_back(chunked::sliceOf(text, start, end - start));
        start = end;
    }
    chunks.push_back(chunked::sliceOf(text, start, size - start));
    return chunks;
}

// What one run of lines gave.
template <class Leaf> struct ParsedChunk {
    std::vector<Leaf> records;
    std::size_t pieces = 0; // pieces cut at line feeds, empty ones included
    std::size_t shortLines = 0;
    std::size_t unparsedLines = 0;
    std::vector<std::size_t> problemLines; // numbers within the run, from 1; the first few
    bool parsed = true; // false: the bytes were not round-trip UTF-8, and nothing was parsed
};

// Parses one run as the load command parses a whole text: cut at line feeds,
// one CR dropped from each line's end, lines then empty skipped, every other
// line one record. A run that is not the last ends with a line feed, and the
// empty piece after it belongs to the next run; the last run's final piece
// is its own. A run of bytes is parsed only if it is round-trip UTF-8 and
// the narrow code page is UTF-8 (the caller checks the latter).
template <class Leaf, class View>
void parseChunk(View chunk, bool last, std::size_t problemLinesKept, ParsedChunk<Leaf>& out) {
    if constexpr (std::is_same_v<View, std::string_view>) {
        if (!textbridge::isRoundTripUtf8(chunk)) {
            out.parsed = false;
            return;
        }
    }
    const auto* const data = chunked::raw(chunk);
    const std::size_t size = std::size_t(chunk.size());
    out.records.reserve(std::size_t(std::count(data, data + size, '\n')) + 1);

    std::size_t start = 0;
    for (;;) {
        const auto* const lf = chunked::findLineFeed(data + start, data + size);
        const bool atEnd = lf == data + size;
        if (atEnd && !last)
            break;
        const std::size_t end = std::size_t(lf - data);
        std::size_t length = end - start;
        ++out.pieces;
        if (length > 0 && data[end - 1] == '\r')
            --length;
        const View line = chunked::sliceOf(chunk, start, length);
        if (!line.empty()) {
            // Filled where it lies: a record moved is a record's worth of
            // memory touched twice.
            const LineReadResult read = chunked::readAny(out.records.emplace_back(), line);
            if (read.shortLine)
                ++out.shortLines;
            if (read.unparsedIntegers > 0)
                ++out.unparsedLines;
            if (!read.clean() && out.problemLines.size() < problemLinesKept)
                out.problemLines.push_back(out.pieces);
        }
        if (atEnd)
            break;
        start = end + 1;
    }
}
