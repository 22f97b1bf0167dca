// Writes the six category files of the benchmarks into a directory, for the
// comparison with other tools and for trying the program on a large store:
//   generate-sample-files DIRECTORY LINES [--delivery-only]

#include "SampleFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--delivery-only") != 0)) {
        std::fprintf(stderr, "usage: %s DIRECTORY LINES [--delivery-only]\n", argv[0]);
        return 2;
    }
    try {
        writeSampleFiles(QString::fromLocal8Bit(argv[1]), std::strtoull(argv[2], nullptr, 10),
                         argc == 4);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
