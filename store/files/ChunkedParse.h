#pragma once

#include "CategoryLine.h"
#include "LineEncoding.h"
#include "LineSources.h"
#include "RoundTripLine.h"
#include "RunScan.h"
#include "TextBridge.h"

#include <QString>
#include <QStringDecoder>
#include <QStringView>
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The line feeds in [from, end). std::count widens each match to a 64-bit
// sum; this adds sixteen bytes' matches at a time in byte lanes, which hold
// up to 255 before they are summed.
inline std::size_t countLineFeeds(const char* from, const char* end) {
    std::size_t count = 0;
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    constexpr std::size_t block = 16, blocksPerSum = 255;
    while (std::size_t(end - from) >= block) {
        const std::size_t blocks = std::min(std::size_t(end - from) / block, blocksPerSum);
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t i = 0; i < blocks; ++i, from += block) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, lineFeed)); // a match is -1
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += std::size_t(_mm_cvtsi128_si32(sums)) +
                 std::size_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    return count + std::size_t(std::count(from, end, '\n'));
}
// How many of the lines in [from, end) hold anything but a CR: the records
// a parse of them makes at most. `begin` is where the run starts, so that a
// line feed at its start counts as ending a blank line. Blank lines are the
// line feeds right after a line feed (or after a CR right after one).
inline std::size_t countRecordLines(const char* from, const char* end) {
    const char* const begin = from;
    std::size_t lineFeeds = countLineFeeds(from, end);
    std::size_t blank = 0;
    const auto blankAt = [&](const char* p) {
        if (*p != '\n')
            return false;
        if (p == begin)
            return true;
        if (p[-1] == '\n')
            return true;
        return p[-1] == '\r' && (p - 1 == begin || p[-2] == '\n');
    };
    const char* p = from;
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriage = _mm_set1_epi8('\r');
    for (; p < end && p < begin + 2; ++p)
        blank += blankAt(p) ? 1 : 0;
    constexpr std::size_t block = 16, blocksPerSum = 255;
    while (std::size_t(end - p) >= block) {
        const std::size_t blocks = std::min(std::size_t(end - p) / block, blocksPerSum);
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t i = 0; i < blocks; ++i, p += block) {
            const auto load = [](const char* at) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            };
            const __m128i here = _mm_cmpeq_epi8(load(p), lineFeed);
            const __m128i one = load(p - 1), two = load(p - 2);
            const __m128i afterLf = _mm_cmpeq_epi8(one, lineFeed);
            const __m128i afterCrLf =
                _mm_and_si128(_mm_cmpeq_epi8(one, carriage), _mm_cmpeq_epi8(two, lineFeed));
            lanes = _mm_sub_epi8(lanes, _mm_and_si128(here, _mm_or_si128(afterLf, afterCrLf)));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        blank += std::size_t(_mm_cvtsi128_si32(sums)) +
                 std::size_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; p < end; ++p)
        blank += blankAt(p) ? 1 : 0;
    // The text after the last line feed is one more line when it holds anything.
    const char* last = end;
    while (last > begin && last[-1] != '\n')
        --last;
    const bool tail = end > last && !(end - last == 1 && *last == '\r');
    return lineFeeds - blank + (tail ? 1 : 0);
}

inline std::size_t countLineFeeds(const char16_t* from, const char16_t* end) {
    return std::size_t(std::count(from, end, u'\n'));
}

inline std::string_view sliceOf(std::string_view v, std::size_t from, std::size_t n) {
    return v.substr(from, n);
}
inline QStringView sliceOf(QStringView v, std::size_t from, std::size_t n) {
    return v.sliced(qsizetype(from), qsizetype(n));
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

// Cuts the body of a UTF-16 or UTF-32 file (the bytes after its mark) into
// pieces of about `target` bytes, each ending just after a line feed unit
// (0A 00 at an even offset in UTF-16 LE, 00 0A in BE, and so on in units of
// four for UTF-32), except the last one, which runs to the end. A byte 0A
// elsewhere belongs to another character.
inline std::vector<std::string_view> cutAtLineUnits(std::string_view body, std::size_t target,
                                                    FileEncoding encoding) {
    const std::size_t unit = std::size_t(unicodeUnitSize(encoding));
    const bool bigEndian = encoding == FileEncoding::Utf16BE || encoding == FileEncoding::Utf32BE;
    // Where the 0A byte lies within its unit.
    const std::size_t lfByte = bigEndian ? unit - 1 : 0;
    const auto isLineFeedUnit = [&](std::size_t unitStart) {
        for (std::size_t i = 0; i < unit; ++i) {
            if (body[unitStart + i] != (i == lfByte ? '\n' : '\0'))
                return false;
        }
        return true;
    };
    // A torn unit at the very end is no line feed; it ends the last run.
    const std::size_t whole = body.size() - body.size() % unit;
    const std::size_t reach = (std::max(target, std::size_t{1}) + unit - 1) / unit * unit;
    std::vector<std::string_view> chunks;
    std::size_t start = 0;
    while (body.size() - start > reach) {
        std::size_t at = start + reach - unit + lfByte; // no run shorter than `reach`
        std::size_t end = 0;
        while (at < whole) {
            at = body.find('\n', at);
            if (at == std::string_view::npos || at >= whole)
                break;
            if (at % unit == lfByte && isLineFeedUnit(at - lfByte)) {
                end = at - lfByte + unit;
                break;
            }
            ++at;
        }
        // Torn bytes alone would decode to nothing: they stay with the run
        // before, which decodes them as the whole body does.
        if (end == 0 || (end == whole && whole != body.size()))
            break;
        chunks.push_back(body.substr(start, end - start));
        start = end;
    }
    chunks.push_back(body.substr(start));
    return chunks;
}

// What one run of lines gave.
template <class Leaf> struct ParsedChunk {
    std::vector<Leaf> records;
    std::size_t pieces = 0; // pieces cut at line feeds, empty ones included
    std::size_t shortLines = 0;
    std::size_t unparsedLines = 0;
    std::size_t doubtfulLines = 0;         // lines short or with an unparsed integer, or both
    std::vector<std::size_t> problemLines; // numbers within the run, from 1; the first few
    BlankLines blankLines;                 // numbers within the run, from 1, of lines left out
    std::vector<DoubtfulRecord> doubtful;  // the records of doubtful lines, by index in `records`
    LineTally tally;                       // what the run's lines of bytes read as
    // False when the whole run was round-trip UTF-8 and read as it is: no
    // line was Windows-1251 or held invalid bytes, but which lines held
    // non-ASCII bytes was not looked at.
    bool tallied = true;
    // The run's lineSourceHash, where the parse's scan computed it.
    std::optional<quint64> hash;
};

// How a run of a category file's bytes is read.
struct ByteLineReading {
    // The narrow code page takes UTF-8 straight (textbridge::narrowTakesUtf8:
    // UTF-8 or Windows-1251): a line that is round-trip UTF-8 is parsed from
    // its bytes, without UI text in between.
    bool direct = false;
    // After a UTF-8 byte-order mark every line is UTF-8, whatever its bytes;
    // without one, each line reads as classifyLine judges it.
    bool markedUtf8 = false;
};

namespace chunked {

// Counts what the line just made into the run's last record held.
template <class Leaf>
void noteLine(const LineReadResult& result, std::size_t problemLinesKept, ParsedChunk<Leaf>& out) {
    if (result.shortLine)
        ++out.shortLines;
    if (result.unparsedIntegers > 0)
        ++out.unparsedLines;
    if (!result.clean()) {
        out.doubtful.push_back({std::uint32_t(out.records.size() - 1), result.doubtfulFields,
                                std::uint16_t(result.piecesRead), result.shortLine});
        ++out.doubtfulLines;
        if (out.problemLines.size() < problemLinesKept)
            out.problemLines.push_back(out.pieces);
    }
}

// The loop of the parse over one run's lines: cut at line feeds, one CR
// dropped from each line's end, lines then empty skipped, every other line
// one record made by read(record, line). A run that is not the last ends
// with a line feed, and the empty piece after it belongs to the next run;
// the last run's final piece is its own. A `read` that returns no result
// stops the parse: false, with `out` partly filled.
template <class Leaf, class View, class Read>
bool parseLines(View chunk, bool last, std::size_t problemLinesKept, ParsedChunk<Leaf>& out,
                Read&& read) {
    const auto* const data = raw(chunk);
    const std::size_t size = std::size_t(chunk.size());
    // Room for the lines that make records only: blank lines cost nothing.
    if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(data)>>, char>)
        out.records.reserve(countRecordLines(data, data + size));
    else
        out.records.reserve(countLineFeeds(data, data + size) + 1);

    std::size_t start = 0;
    for (;;) {
        const auto* const lf = findLineFeed(data + start, data + size);
        const bool atEnd = lf == data + size;
        if (atEnd && !last)
            break;
        const std::size_t end = std::size_t(lf - data);
        std::size_t length = end - start;
        ++out.pieces;
        if (length > 0 && data[end - 1] == '\r')
            --length;
        const View line = sliceOf(chunk, start, length);
        if (!line.empty()) {
            // Filled where it lies: a record moved is a record's worth of
            // memory touched twice.
            const std::optional<LineReadResult> read_ = read(out.records.emplace_back(), line);
            if (!read_)
                return false;
            noteLine(*read_, problemLinesKept, out);
        } else if (!atEnd || end > start) {
            out.blankLines.push_back(out.pieces); // the text after the last line feed is no line
        }
        if (atEnd)
            break;
        start = end + 1;
    }
    return true;
}

// parseLines of a run read straight from its bytes (readScannedLine),
// with the cuts from one scan of the run (scanRun): the line feeds that end
// the lines, the separators that cut their fields, the count of line feeds
// the records are reserved by and the run's hash all come from the same
// pass over its bytes. A line that is not round-trip UTF-8 stops the
// parse: false, with `out` partly filled.
template <class Leaf>
bool parseScannedLines(std::string_view chunk, bool last, std::size_t problemLinesKept,
                       bool narrowIsUtf8, ParsedChunk<Leaf>& out) {
    constexpr std::size_t fieldCount = CategoryTraits<Leaf>::fields.size();
    const RunScan scan = scanRun(chunk);
    out.hash = scan.hash;
    out.records.reserve(scan.lineFeedCount + (last ? 1 : 0));
    const char* const data = chunk.data();
    const std::size_t size = chunk.size();
    const std::size_t blocks = scan.lineFeeds.size();

    // The bits not yet read of the block at `block`.
    std::size_t block = 0;
    std::uint32_t lineFeeds = scan.lineFeeds[0];
    std::uint32_t separators = scan.separators[0];
    std::size_t start = 0;
    for (;;) {
        roundtrip::LineScan<fieldCount> line;
        const auto addSeparators = [&](std::uint32_t bits) {
            for (; bits != 0 && line.separatorCount < fieldCount; bits &= bits - 1)
                line.separators[line.separatorCount++] =
                    std::uint32_t(32 * block + std::size_t(std::countr_zero(bits)) - start);
        };
        // The line's end: its line feed, or the end of the run.
        std::size_t end = size;
        for (;;) {
            if (lineFeeds != 0) {
                const std::uint32_t before = (lineFeeds & (0 - lineFeeds)) - 1;
                addSeparators(separators & before);
                end = 32 * block + std::size_t(std::countr_zero(lineFeeds));
                separators &= ~before;
                lineFeeds &= lineFeeds - 1;
                break;
            }
            addSeparators(separators);
            if (++block == blocks)
                break;
            lineFeeds = scan.lineFeeds[block];
            separators = scan.separators[block];
        }
        const bool atEnd = end == size;
        if (atEnd && !last)
            break;
        std::size_t length = end - start;
        ++out.pieces;
        if (length > 0 && data[end - 1] == '\r')
            --length;
        const std::string_view text(data + start, length);
        if (!text.empty()) {
            if (scan.anySuspect && anyBitBetween(scan.suspect, start, start + length))
                line = roundtrip::scanLine<fieldCount>(text);
            const std::optional<LineReadResult> read =
                appendScannedLine(out.records, text, line, narrowIsUtf8);
            if (!read)
                return false;
            noteLine(*read, problemLinesKept, out);
        } else if (!atEnd || end > start) {
            out.blankLines.push_back(out.pieces); // the text after the last line feed is no line
        }
        if (atEnd)
            break;
        start = end + 1;
    }
    return true;
}

} // namespace chunked

// Parses one run of UI text (a decoded run of a file) as the load command
// parses a whole text.
template <class Leaf>
void parseChunk(QStringView chunk, bool last, std::size_t problemLinesKept,
                ParsedChunk<Leaf>& out) {
    chunked::parseLines(chunk, last, problemLinesKept, out,
                        [](Leaf& record, QStringView line) { return readLine(record, line); });
}

// Parses one run of a UTF-16 or UTF-32 file's body, cut by cutAtLineUnits:
// decoded on its own (`first` says it begins the body), then parsed as the
// decoded whole file's text is.
template <class Leaf>
void parseUnicodeChunk(std::string_view chunk, bool first, bool last, FileEncoding encoding,
                       std::size_t problemLinesKept, ParsedChunk<Leaf>& out) {
    const DecodedText decoded =
        decodeUnicodeRun(QByteArrayView(chunk.data(), qsizetype(chunk.size())), encoding, first);
    out.tally.replaced = decoded.hadInvalidBytes;
    parseChunk<Leaf>(QStringView(decoded.text), last, problemLinesKept, out);
}

// Parses one run of a file's bytes, line by line in the line's own
// encoding. A run that is round-trip UTF-8 as a whole, which is what the
// program writes, is read straight from its bytes when `reading` allows
// (parseScannedLines), else decoded in one go.
template <class Leaf>
void parseChunk(std::string_view chunk, bool last, ByteLineReading reading,
                std::size_t problemLinesKept, ParsedChunk<Leaf>& out) {
    // Read straight, each line checked as it is read; a line that is not
    // round-trip UTF-8 sends the whole run the slow way.
    if (reading.direct && !chunk.starts_with("\xEF\xBB\xBF")) {
        out.tallied = false;
        const bool narrowIsUtf8 = textbridge::narrowIsUtf8();
        if (chunked::parseScannedLines(chunk, last, problemLinesKept, narrowIsUtf8, out))
            return;
        out = ParsedChunk<Leaf>();
    } else if (!reading.direct && textbridge::isRoundTripUtf8(chunk)) {
        out.tallied = false;
        // Every line is UTF-8: decoded in one go, the run reads as the very
        // text that decoding line by line gives.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless |
                                   QStringConverter::Flag::ConvertInitialBom);
        const QString text = decoder.decode(QByteArrayView(chunk.data(), qsizetype(chunk.size())));
        parseChunk<Leaf>(QStringView(text), last, problemLinesKept, out);
        return;
    }
    QString text; // one line's, reused
    chunked::parseLines(
        chunk, last, problemLinesKept, out, [&](Leaf& record, std::string_view line) {
            LineClass lineClass = classifyLine(line);
            if (reading.markedUtf8 && !readsAsUtf8(lineClass))
                lineClass = LineClass::Utf8WithInvalidBytes;
            out.tally.add(lineClass, line);
            if (reading.direct && (lineClass == LineClass::Ascii || lineClass == LineClass::Utf8) &&
                textbridge::isRoundTripUtf8(line))
                return readUtf8Line(record, line);
            text.clear();
            appendDecodedLine(line, lineClass, text);
            return readLine(record, QStringView(text));
        });
}
