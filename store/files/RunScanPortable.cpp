// The scan of a run byte by byte, for any processor; also what the vector
// paths are compared with.

#include "RunScanKernel.h"
#include "RunScanPaths.h"

namespace {

struct PortableClassify {
    static constexpr std::size_t width = 32;
    void operator()(const char* p, runscan::ByteClasses* out) const {
        runscan::ByteClasses c{};
        for (std::size_t i = 0; i < 32; ++i) {
            const auto byte = static_cast<unsigned char>(p[i]);
            const std::uint32_t bit = std::uint32_t(1) << i;
            c.lineFeeds |= byte == '\n' ? bit : 0;
            c.separators |= byte == ';' ? bit : 0;
            c.zeros |= byte == 0 ? bit : 0;
            c.high |= byte >= 0x80 ? bit : 0;
            c.continuations |= (byte & 0xC0) == 0x80 ? bit : 0;
            c.leads |= (byte & 0xE0) == 0xC0 && (byte & 0x1E) != 0 ? bit : 0;
        }
        *out = c;
    }
};

} // namespace

void scanRunPortable(const char* data, std::size_t size, runscan::ScanOutput& out) {
    scanWith(PortableClassify{}, data, size, out);
}
