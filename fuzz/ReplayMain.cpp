// Runs a fuzz target's entry point over every file of the folders it is
// given, once each, without libFuzzer: the normal build's tests replay the
// committed seed corpora this way, so that an input that once showed a fault
// is tried at every CTest run and under every sanitizer build, not only when
// scripts/fuzz.sh runs. A broken property aborts, as it does under libFuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream file(entry.path(), std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
            if (!file.eof() && file.fail()) {
                std::fprintf(stderr, "cannot read %s\n", entry.path().c_str());
                return 1;
            }
            // libFuzzer hands an empty input as a valid pointer too, and the
            // targets may pass it on to memcpy.
            static const uint8_t none = 0;
            const auto* data =
                bytes.empty() ? &none : reinterpret_cast<const uint8_t*>(bytes.data());
            LLVMFuzzerTestOneInput(data, bytes.size());
            ++replayed;
        }
        if (error) {
            std::fprintf(stderr, "cannot list %s: %s\n", argv[i], error.message().c_str());
            return 1;
        }
    }
    std::printf("%zu inputs replayed\n", replayed);
    // A corpus that holds nothing replays nothing: a mistake, not a pass.
    return replayed > 0 ? 0 : 1;
}
