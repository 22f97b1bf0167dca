// The memory one load costs, measured in a fresh process so that nothing
// freed earlier is reused: resident bytes the loaded records add, per
// record, and the transient peak above them, in file sizes.
//   load-memory DIRECTORY [THREADS] [--release]
// (--release: LoadOptions::releaseParsedPages)
// prints: records=... B_per_record=... B_per_record_trimmed=... peak_over_file=...
//         own_peak_over_file=... mapped_peak_over_file=...
// (peak_over_file from the kernel's peak of the whole resident size; the
// other two sampled: the program's own memory above the records, and the
// file pages mapped at the most)

#include "CategoryLoad.h"
#include "ResidentMemory.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The highest of each, read every half millisecond while it lives: the
// kernel keeps a peak of the whole resident size only (VmHWM), which counts
// the pages of a file the load reads through a mapping, pages of the page
// cache that the system holds anyway and may take back at any time.
class PeakSampler {
public:
    PeakSampler()
        : thread_([this](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  take();
                  std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
          }) {}
    ResidentMemory stop() {
        thread_.request_stop();
        thread_.join();
        take();
        return peak_;
    }

private:
    void take() {
        const ResidentMemory now = residentMemory();
        std::lock_guard lock(mutex_);
        peak_.own = std::max(peak_.own, now.own);
        peak_.mapped = std::max(peak_.mapped, now.mapped);
    }

    std::mutex mutex_;
    ResidentMemory peak_;
    std::jthread thread_;
};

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
    const ResidentMemory before = residentMemory();
    std::ofstream("/proc/self/clear_refs") << "5";

    PeakSampler sampler;
    appendLoaded(store, loadCategoryFiles(names, {}, options).records);
    waitForReleasedMappings(); // the file's pages are part of the peak, not of the records
    const ResidentMemory samples = sampler.stop();

    const ResidentMemory after = residentMemory();
    const double peak = peakResidentBytes();
    releaseFreedMemory();
    const double trimmed = residentMemory().total;
    double records = 0;
    for (int k = 0; k < CategoryCount; ++k)
        records += double(store.size(k));
    std::printf("records=%.0f B_per_record=%.1f B_per_record_trimmed=%.1f peak_over_file=%.2f "
                "own_peak_over_file=%.2f mapped_peak_over_file=%.2f\n",
                records, (after.total - before.total) / records, (trimmed - before.total) / records,
                (peak - after.total) / fileBytes, (samples.own - after.own) / fileBytes,
                (samples.mapped - before.mapped) / fileBytes);
    return 0;
}
