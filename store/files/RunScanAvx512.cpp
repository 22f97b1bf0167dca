// The scan of a run 64 bytes to a load, two blocks at a time. This source
// alone is compiled for AVX-512 BW; it runs only where the processor
// reports it (RunScan.cpp).

#include "RunScanKernel.h"
#include "RunScanPaths.h"

#include <immintrin.h>

namespace {

struct Avx512Classify {
    static constexpr std::size_t width = 64;
    void operator()(const char* p, runscan::ByteClasses* out) const {
        const __m512i v = _mm512_loadu_si512(p);
        const auto equal = [](__m512i x, char c) {
            return std::uint64_t(_mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(c)));
        };
        const auto masked = [&](char m) { return _mm512_and_si512(v, _mm512_set1_epi8(m)); };
        const std::uint64_t lineFeeds = equal(v, '\n'), separators = equal(v, ';'),
                            zeros = equal(v, 0), high = std::uint64_t(_mm512_movepi8_mask(v)),
                            continuations = equal(masked(char(0xC0)), char(0x80)),
                            leads = equal(masked(char(0xE0)), char(0xC0)) & ~equal(masked(0x1E), 0);
        for (unsigned half = 0; half < 2; ++half) {
            const unsigned shift = 32 * half;
            out[half] = {std::uint32_t(lineFeeds >> shift),     std::uint32_t(separators >> shift),
                         std::uint32_t(zeros >> shift),         std::uint32_t(high >> shift),
                         std::uint32_t(continuations >> shift), std::uint32_t(leads >> shift)};
        }
    }
};

} // namespace

void scanRunAvx512(const char* data, std::size_t size, runscan::ScanOutput& out) {
    scanWith(Avx512Classify{}, data, size, out);
}
