// The scan of a run 32 bytes to a load. This source alone is compiled for
// AVX2; it runs only where the processor reports it (RunScan.cpp).

#include "RunScanKernel.h"
#include "RunScanPaths.h"

#include <immintrin.h>

namespace {

struct Avx2Classify {
    static constexpr std::size_t width = 32;
    void operator()(const char* p, runscan::ByteClasses* out) const {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const auto mask = [](__m256i m) { return std::uint32_t(_mm256_movemask_epi8(m)); };
        const auto equal = [&](__m256i x, char c) {
            return mask(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(c)));
        };
        const auto masked = [&](char m) { return _mm256_and_si256(v, _mm256_set1_epi8(m)); };
        out->lineFeeds = equal(v, '\n');
        out->separators = equal(v, ';');
        out->zeros = equal(v, 0);
        out->high = mask(v);
        out->continuations = equal(masked(char(0xC0)), char(0x80));
        out->leads = equal(masked(char(0xE0)), char(0xC0)) & ~equal(masked(0x1E), 0);
    }
};

} // namespace

void scanRunAvx2(const char* data, std::size_t size, runscan::ScanOutput& out) {
    scanWith(Avx2Classify{}, data, size, out);
}
