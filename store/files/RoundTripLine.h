#pragma once

#include "CategoryLine.h"
#include "TextBridge.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The load's reading of a line that the program itself wrote: round-trip
// UTF-8 (textbridge::isRoundTripUtf8) read straight from its bytes. It makes
// what readUtf8Line makes of such a line without a search per field, a
// check of the whole run first or a call per integer: the line's
// separators come from the scan of its run (RunScan.h), or, for a line the
// scan doubts, from scanLine, which finds them, its bytes past ASCII and its
// NUL bytes sixteen bytes at a time; an integer of plain digits is read
// where it lies, eight digits at a time.

namespace roundtrip {

inline std::uint64_t wordAt(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Where a line's first `Count` separators are, and what its bytes hold.
template <std::size_t Count> struct LineScan {
    // Only the first separatorCount are set: the line is read once per
    // record, and clearing the rest would cost as much as finding them.
    std::array<std::uint32_t, Count> separators;
    std::size_t separatorCount = 0; // up to Count
    // Every character is ASCII or a two-byte one (Cyrillic among them),
    // which all survive the round trip; false says only that the line needs
    // the full check (textbridge::charactersRoundTrip).
    bool plainCharacters = true;
    bool nul = false;
};

// What a block of up to sixteen bytes holds, a bit per byte, the first
// byte's the lowest.
struct BlockBits {
    std::uint32_t separators = 0;
    std::uint32_t zeros = 0;
    std::uint32_t high = 0;          // bytes past ASCII
    std::uint32_t continuations = 0; // 10xxxxxx
    std::uint32_t leads = 0;         // the lead of a two-byte form that is not overlong (C2 to DF)

    BlockBits shiftedDown(unsigned bytes) const {
        return {separators >> bytes, zeros >> bytes, high >> bytes, continuations >> bytes,
                leads >> bytes};
    }
};

inline BlockBits bitsOfBytes(const char* p, std::size_t n) {
    BlockBits bits;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        const std::uint32_t bit = std::uint32_t(1) << i;
        bits.separators |= c == ';' ? bit : 0;
        bits.zeros |= c == 0 ? bit : 0;
        bits.high |= c >= 0x80 ? bit : 0;
        bits.continuations |= (c & 0xC0) == 0x80 ? bit : 0;
        bits.leads |= (c & 0xE0) == 0xC0 && (c & 0x1E) != 0 ? bit : 0;
    }
    return bits;
}

#if defined(__SSE2__)
inline BlockBits bitsOf16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask = [](__m128i m) { return std::uint32_t(_mm_movemask_epi8(m)); };
    const auto equal = [&](__m128i x, char c) { return mask(_mm_cmpeq_epi8(x, _mm_set1_epi8(c))); };
    const auto masked = [&](char m) { return _mm_and_si128(v, _mm_set1_epi8(m)); };
    return {equal(v, ';'), equal(v, 0), mask(v), equal(masked(char(0xC0)), char(0x80)),
            equal(masked(char(0xE0)), char(0xC0)) & ~equal(masked(0x1E), 0)};
}
#else
inline BlockBits bitsOf16(const char* p) { return bitsOfBytes(p, 16); }
#endif

// Reads a line's blocks in order.
template <std::size_t Count> class LineScanner {
public:
    explicit LineScanner(LineScan<Count>& scan) : scan_(scan) {}

    // The block of `width` bytes at `base`.
    void add(const BlockBits& bits, std::size_t base, unsigned width) {
        zeros_ |= bits.zeros;
        for (std::uint32_t s = bits.separators; s != 0 && scan_.separatorCount < Count; s &= s - 1)
            scan_.separators[scan_.separatorCount++] = std::uint32_t(base) + std::countr_zero(s);
        if (bits.high == 0 && pendingLead_ == 0)
            return;
        // Every byte past ASCII one of the two, each continuation right after
        // a lead (a block's last lead continues in the next block).
        const std::uint32_t all = (std::uint32_t(1) << width) - 1;
        if (bits.high != (bits.continuations | bits.leads) ||
            bits.continuations != (((bits.leads << 1) | pendingLead_) & all))
            scan_.plainCharacters = false;
        pendingLead_ = (bits.leads >> (width - 1)) & 1;
    }

    void finish() {
        if (pendingLead_ != 0)
            scan_.plainCharacters = false;
        scan_.nul = zeros_ != 0;
    }

private:
    LineScan<Count>& scan_;
    std::uint32_t zeros_ = 0;
    std::uint32_t pendingLead_ = 0; // the last block ended with a lead
};

template <std::size_t Count> LineScan<Count> scanLine(std::string_view line) {
    LineScan<Count> scan;
    LineScanner<Count> scanner(scan);
    const char* const data = line.data();
    const std::size_t size = line.size();
    constexpr std::size_t block = 16;
    if (size < block) {
        scanner.add(bitsOfBytes(data, size), 0, unsigned(std::max<std::size_t>(size, 1)));
    } else {
        std::size_t i = 0;
        for (; i + block <= size; i += block)
            scanner.add(bitsOf16(data + i), i, block);
        // The line's last sixteen bytes, less those already read: no byte
        // beyond the line is touched.
        if (const std::size_t left = size - i; left > 0)
            scanner.add(bitsOf16(data + size - block).shiftedDown(unsigned(block - left)), i,
                        unsigned(left));
    }
    scanner.finish();
    return scan;
}

// line[start, end), for bounds the scan found within the line (substr would
// check them again, out of line).
inline std::string_view pieceOf(std::string_view line, std::size_t start, std::size_t end) {
    return {line.data() + start, end - start};
}

// The digits of line[start, end), up to eight, as one word with its first
// digit in the lowest byte that holds one and '0' before it, read from the
// line where it lies; nothing when the line is too short to read a word at
// either end of the piece.
[[gnu::always_inline]] inline std::optional<std::uint64_t>
digitWord(std::string_view line, std::size_t start, std::size_t end) {
    constexpr std::uint64_t zeros = 0x3030303030303030u;
    const std::size_t n = end - start; // 1 to 8
    const unsigned lowBytes = unsigned(8 - n) * 8;
    const std::uint64_t low = n == 8 ? 0 : (std::uint64_t(1) << lowBytes) - 1;
    if (start + 8 <= line.size()) // the piece and what follows it
        return (n == 8 ? wordAt(line.data() + start) : wordAt(line.data() + start) << lowBytes) |
               (zeros & low);
    if (end >= 8) // what precedes the piece and the piece
        return (wordAt(line.data() + end - 8) & ~low) | (zeros & low);
    return std::nullopt;
}

// What integerAt gives for a piece the integer rule refuses: outside the
// 32-bit range, so that a value and its absence come back in one register.
// (An optional<int32_t> joined from the quick and the slow way was stored
// in two parts and read back as one, which the processor cannot forward,
// at every integer of every line.)
inline constexpr std::int64_t notAnInteger = std::int64_t(-1) << 40;

[[gnu::noinline]] inline std::int64_t parsedOrNot(std::string_view piece) {
    const std::optional<std::int32_t> value = parseInteger(piece);
    return value ? std::int64_t(*value) : notAnInteger;
}

// parseInteger of line[start, end), reading up to eight plain digits (which
// cannot leave the 32-bit range) at once and leaving the rest of the rule to
// parseInteger; notAnInteger where it refuses the piece.
[[gnu::always_inline]] inline std::int64_t integerAt(std::string_view line, std::size_t start,
                                                     std::size_t end) {
    const std::string_view piece = pieceOf(line, start, end);
    if (piece.empty() || piece.size() > 8 || std::endian::native != std::endian::little)
        return parsedOrNot(piece);
    const std::optional<std::uint64_t> word = digitWord(line, start, end);
    if (!word)
        return parsedOrNot(piece);
    // Each byte 0x30 to 0x39: its high half 3, and its low half not past 9
    // (adding 6 to a low half past 9 carries into the high half).
    constexpr std::uint64_t highHalves = 0xF0F0F0F0F0F0F0F0u;
    constexpr std::uint64_t zeros = 0x3030303030303030u;
    if ((*word & highHalves) != zeros || ((*word + 0x0606060606060606u) & highHalves) != zeros)
        return parsedOrNot(piece);
    // Pairs of digits, then fours, then the eight, each step one multiply.
    std::uint64_t value = *word - zeros;
    value = (value * 10 + (value >> 8)) & 0x00FF00FF00FF00FFu;
    value = (value * 100 + (value >> 16)) & 0x0000FFFF0000FFFFu;
    value = (value * 10000 + (value >> 32)) & 0xFFFFFFFFu;
    return std::int64_t(value);
}

} // namespace roundtrip

namespace roundtrip {

// The piece of field `Index` of a line with at least Index separators.
template <std::size_t Index, std::size_t Count>
[[gnu::always_inline]] inline std::pair<std::size_t, std::size_t>
fieldBounds(std::string_view line, const LineScan<Count>& scan) {
    const std::size_t from = Index == 0 ? 0 : scan.separators[Index - 1] + 1;
    const std::size_t end = Index < scan.separatorCount ? scan.separators[Index] : line.size();
    return {from, end};
}

// Sets `text` to the narrow text of a piece of a round-trip line. With
// `narrowIsUtf8` a text is its bytes up to a NUL, as utf8ToNarrow makes it:
// a short text goes into the string's own buffer, a longer one into memory
// of its exact length (assign would round its capacity up).
template <std::size_t Count>
[[gnu::always_inline]] inline void setText(std::string& text, std::string_view line,
                                           std::size_t from, std::size_t end,
                                           const LineScan<Count>& scan, bool narrowIsUtf8) {
    if (!narrowIsUtf8) {
        text = textbridge::utf8ToNarrow(pieceOf(line, from, end)); // Windows-1251
        return;
    }
    std::string_view piece = pieceOf(line, from, end);
    if (scan.nul)
        piece = piece.substr(0, piece.find('\0'));
    if (piece.size() <= text.capacity())
        text.assign(piece);
    else
        text = std::string(piece);
}

} // namespace roundtrip

// readUtf8Line of a round-trip line (charactersRoundTrip) whose separators
// `scan` holds: the fields set in `record`, those the line has no piece for
// left as they are.
template <class Leaf, std::size_t Count>
LineReadResult readScannedLine(Leaf& record, std::string_view line,
                               const roundtrip::LineScan<Count>& scan, bool narrowIsUtf8) {
    using Traits = CategoryTraits<Leaf>;
    static_assert(Count == Traits::fields.size());
    static_assert(Count <= 32, "doubtfulFields holds a bit per field");
    LineReadResult result;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        // Field by field, unrolled: each knows its kind and member.
        const auto readField = [&]<std::size_t Index>(std::integral_constant<std::size_t, Index>) {
            if (Index > scan.separatorCount) {
                if (!result.shortLine) {
                    result.shortLine = true;
                    result.doubtfulFields |= ~std::uint32_t(0) << Index;
                }
                return;
            }
            ++result.piecesRead;
            const auto [from, end] = roundtrip::fieldBounds<Index>(line, scan);
            constexpr auto field = Traits::fields[Index];
            if constexpr (field.kind() == FieldKind::Integer) {
                const std::int64_t value = roundtrip::integerAt(line, from, end);
                const bool parsed = value != roundtrip::notAnInteger;
                if (!parsed) {
                    ++result.unparsedIntegers;
                    result.doubtfulFields |= std::uint32_t(1) << Index;
                }
                record.*field.integer = parsed ? std::int32_t(value) : 0;
            } else {
                roundtrip::setText(record.*field.text, line, from, end, scan, narrowIsUtf8);
            }
        };
        (readField(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<Count>{});
    return result;
}

// The record of a line whose separators `scan` holds, appended to
// `records`, and what readUtf8Line gives for the line; nothing, with
// nothing appended, when the line is not round-trip UTF-8 (a line starting
// with a byte-order mark still is: only a run's first line is held to that
// rule). The record is made with the default constructor where it lies and
// then filled: making it with the full constructor from the values read
// moves each text through the constructors of its bases, which measured
// slower than setting the short default texts and overwriting them.
template <class Leaf, std::size_t Count>
std::optional<LineReadResult> appendScannedLine(std::vector<Leaf>& records, std::string_view line,
                                                const roundtrip::LineScan<Count>& scan,
                                                bool narrowIsUtf8) {
    static_assert(Count == CategoryTraits<Leaf>::fields.size());
    if (!scan.plainCharacters && !textbridge::charactersRoundTrip(line))
        return std::nullopt;
    return readScannedLine(records.emplace_back(), line, scan, narrowIsUtf8);
}
