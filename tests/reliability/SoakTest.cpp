// Ten thousand rounds of add, save and load over all six categories. The
// records must come back as they went out, and resident memory must stay
// flat once the store's own growth is taken out. Run under the sanitizers
// too, where it also shows that no round leaks.

#include "CategoryDirectory.h"
#include "CategorySave.h"

#include <QFile>
#include <QFileInfo>
#include <fstream>
#include <unistd.h>

// Under AddressSanitizer freed memory is held back in a quarantine of up to
// 256 MB, which would read as growth; a small one keeps the figure honest.
#if defined(__SANITIZE_ADDRESS__)
#define SOAK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif
#ifdef SOAK_UNDER_ASAN
// The sanitizer runtime looks this hook up by its reserved name.
extern "C" const char* __asan_default_options() { // NOLINT(bugprone-reserved-identifier)
    return "quarantine_size_mb=4";
}
#endif

namespace {

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

constexpr int rounds = 10000;
constexpr int roundsPerFile = 50; // then the files start afresh, so a load stays small
constexpr int warmUpRounds = 1000;

template <class Leaf> Leaf recordOfRound(int round);
template <> Delivery recordOfRound(int r) {
    return {r, 1, "Red", "Холодильник", "Атлант", 7, 15, 300, -r};
}
template <> NotDelivery recordOfRound(int r) { return {r, 2, "Белый", "Утюг", "LG", 3, 40, r}; }
template <> Discount recordOfRound(int r) {
    return {r, 3, "Серый", "Плита", "Гефест", 1, 2, 3, 400, "Весна"};
}
template <> Gift recordOfRound(int r) {
    return {r, 4, "Чёрный", "ТВ", "Sony", 9, 1, 8, 1500, "Пульт"};
}
template <> Util recordOfRound(int r) {
    return {r, 5, "Серый", "Пылесос", "Bosch", 3, "Корпус", 250, r};
}
template <> Repair recordOfRound(int r) {
    return {r, 6, "Серый", "Чайник", "Витязь", 2, "Сгорел", 14, "Легко"};
}

// Every save syncs its file to the disk, which on a real disk is most of a
// round's time; in memory the sync is free and the soak measures the program.
QString inMemoryWhereAvailable() {
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                              : QString();
}

TEST(Soak, AddSaveLoadKeepsRecordsAndMemoryFlat) {
    CategoryDirectory dir(inMemoryWhereAvailable());
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    // Every tenth load runs the parallel parse with two workers, as on a
    // small machine; the others parse on this thread, which for files this
    // small is several times faster and keeps the soak short.
    LoadOptions oneWorker, twoWorkers;
    oneWorker.threads = 1;
    twoWorkers.threads = 2;
    Objects store;
    std::size_t residentAfterWarmUp = 0;
    std::size_t storeBytesPerRound = 0; // what one round adds to the store, at most

    for (int round = 0; round < rounds; ++round) {
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            store.queue<Leaf>().pushPending(recordOfRound<Leaf>(round));
        });
        const SaveSummary saved = savePending(store, dir.names());
        ASSERT_EQ(saved.total(), std::size_t(CategoryCount)) << "round " << round;
        ASSERT_EQ(store.pendingCount(), 0u);

        LoadSummary summary;
        const Objects loaded =
            loadIntoStore(dir.names(), &summary, round % 10 == 0 ? twoWorkers : oneWorker);
        const std::size_t linesInFile = std::size_t(round % roundsPerFile) + 1;
        bool allBack = true;
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            const auto& queue = loaded.queue<Leaf>();
            allBack = allBack && queue.size() == linesInFile &&
                      sameFields(queue[queue.size() - 1], recordOfRound<Leaf>(round)) &&
                      summary.files[CategoryTraits<Leaf>::index].shortLines == 0 &&
                      summary.files[CategoryTraits<Leaf>::index].unparsedLines == 0;
        });
        ASSERT_TRUE(allBack) << "round " << round;

        if (round % roundsPerFile == roundsPerFile - 1)
            dir.writeAllEmpty();
        if (round == warmUpRounds - 1)
            residentAfterWarmUp = residentBytes();
    }

    // Each round leaves one record per category in the store: its object in
    // the queue, any text too long to live inside its string, a share of
    // the queue's bookkeeping, and where the save put its line (a line
    // source in its map, for a later correction of it). Twice that, plus
    // room for the allocator, is the bound; a copy of a file or of a loaded
    // store kept per round would be far beyond it.
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        storeBytesPerRound += sizeof(Leaf) + 64 + sizeof(LineSource) + 64;
        for (const auto& field : CategoryTraits<Leaf>::fields) {
            if (field.kind() == FieldKind::Text)
                storeBytesPerRound += (store.queue<Leaf>()[0].*field.text).capacity() + 1;
        }
    });
    const std::size_t storeGrowth = storeBytesPerRound * (rounds - warmUpRounds);
    const std::size_t growth = residentBytes() - std::min(residentBytes(), residentAfterWarmUp);
    std::cout << "resident memory after " << warmUpRounds
              << " rounds: " << residentAfterWarmUp / 1024 << " KiB; grew by " << growth / 1024
              << " KiB over " << rounds - warmUpRounds
              << " more rounds; the store's own growth is at most " << storeGrowth / 1024
              << " KiB\n";
    EXPECT_LE(growth, 2 * storeGrowth + std::size_t(16) * 1024 * 1024);
    EXPECT_EQ(store.size(0), std::size_t(rounds));
}

} // namespace
