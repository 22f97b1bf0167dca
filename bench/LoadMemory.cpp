// The memory one load costs, measured in a fresh process so that nothing
// freed earlier is reused: resident bytes the loaded records add, per
// record, and the transient peak above them, in file sizes.
//   load-memory DIRECTORY [THREADS] [--release]
// (--release: LoadOptions::releaseParsedPages)
// prints: records=... B_per_record=... B_per_record_trimmed=... peak_over_file=...

#include "CategoryLoad.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace {

double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * double(sysconf(_SC_PAGESIZE));
}

double peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY [THREADS] [--release]\n", argv[0]);
        return 2;
    }
    CategoryFileNames names = defaultCategoryFileNames();
    double fileBytes = 0;
    for (QString& name : names) {
        name = QDir(QString::fromLocal8Bit(argv[1])).filePath(name);
        fileBytes += double(QFileInfo(name).size());
    }
    const bool release = argc > 2 && std::string(argv[argc - 1]) == "--release";
    const int counted = release ? argc - 1 : argc;
    const LoadOptions options{.threads = counted > 2 ? unsigned(std::atoi(argv[2])) : 0u,
                              .releaseParsedPages = release};
    Objects store;
    textbridge::narrowIsUtf8(); // fixes the code page before the baseline
    const double before = residentBytes();
    std::ofstream("/proc/self/clear_refs") << "5";

    appendLoaded(store, loadCategoryFiles(names, {}, options).records);

    const double after = residentBytes();
    const double peak = peakResidentBytes();
    malloc_trim(0);
    const double trimmed = residentBytes();
    double records = 0;
    for (int k = 0; k < CategoryCount; ++k)
        records += double(store.size(k));
    std::printf("records=%.0f B_per_record=%.1f B_per_record_trimmed=%.1f peak_over_file=%.2f\n",
                records, (after - before) / records, (trimmed - before) / records,
                (peak - after) / fileBytes);
    return 0;
}
