// The scan of a run sixteen bytes at a time, two loads to a block: every
// x86-64 processor has SSE2.

#include "RunScanKernel.h"
#include "RunScanPaths.h"

#include <emmintrin.h>

namespace {

// A width of 32 makes scanWith expect one ByteClasses per call, so both loads must be joined into
// one block.
struct Sse2Classify {
    static constexpr std::size_t width = 32;
    void operator()(const char* p, runscan::ByteClasses* out) const {
        // All 32 bytes at p must be readable: scanWith passes whole blocks, then its zero-padded
        // tail. The run may start at any address, hence unaligned loads.
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        // The second load's bits go above the first's: a match at p[17] is bit 1 of h and bit 17
        // of the result.
        const auto mask = [](__m128i l, __m128i h) {
            return std::uint32_t(_mm_movemask_epi8(l)) |
                   (std::uint32_t(_mm_movemask_epi8(h)) << 16);
        };
        const auto equal = [&](__m128i l, __m128i h, char c) {
            const __m128i with = _mm_set1_epi8(c);
            return mask(_mm_cmpeq_epi8(l, with), _mm_cmpeq_epi8(h, with));
        };
        const auto masked = [](__m128i v, char m) { return _mm_and_si128(v, _mm_set1_epi8(m)); };
        out->lineFeeds = equal(lo, hi, '\n');
        out->separators = equal(lo, hi, ';');
        out->zeros = equal(lo, hi, 0);
        // movemask takes each byte's top bit, set exactly for bytes past ASCII, so no compare is
        // needed.
        out->high = mask(lo, hi);
        out->continuations = equal(masked(lo, char(0xC0)), masked(hi, char(0xC0)), char(0x80));
        // The 0x1E test drops C0 and C1, whose masked bits are zero; C2 leaves 2 and stays a lead.
        out->leads = equal(masked(lo, char(0xE0)), masked(hi, char(0xE0)), char(0xC0)) &
                     ~equal(masked(lo, 0x1E), masked(hi, 0x1E), 0);
    }
};

} // namespace

void scanRunSse2(const char* data, std::size_t size, runscan::ScanOutput& out) {
    scanWith(Sse2Classify{}, data, size, out);
}
