// One of several windows saving into one folder at once: adds records to
// random categories and saves at random moments, for a number of rounds.
// Each record names its instance and round, so that the test can tell
// afterwards whether every record arrived exactly once and in order.
//
// usage: concurrent_saver DIRECTORY INSTANCE ROUNDS SEED

#include "CategoryFiles.h"
#include "CategorySave.h"

#include <QDir>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: concurrent_saver DIRECTORY INSTANCE ROUNDS SEED\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const int instance = std::atoi(argv[2]);
    const int rounds = std::atoi(argv[3]);
    std::mt19937 random(static_cast<unsigned>(std::atoi(argv[4])));
    CategoryFileNames names = defaultCategoryFileNames();
    for (QString& name : names)
        name = dir.filePath(name);

    Objects store;
    for (int round = 0; round < rounds; ++round) {
        const std::string tag = "окно " + std::to_string(instance);
        switch (random() % CategoryCount) {
        case 0:
            store.deliv.pushPending(
                Delivery(instance, round, tag, "Холодильник", "Атлант", 1, 2, 3, 4));
            break;
        case 1:
            store.notdeliv.pushPending(
                NotDelivery(instance, round, tag, "Плита", "Gefest", 1, 2, 3));
            break;
        case 2:
            store.disc.pushPending(
                Discount(instance, round, tag, "Пылесос", "LG", 1, 2, 3, 4, "Весна"));
            break;
        case 3:
            store.gif.pushPending(
                Gift(instance, round, tag, "Телевизор", "Sony", 1, 2, 3, 4, "Пульт"));
            break;
        case 4:
            store.uti.pushPending(Util(instance, round, tag, "Чайник", "Bosch", 1, "Сгорел", 3, 4));
            break;
        default:
            store.rep.pushPending(
                Repair(instance, round, tag, "Утюг", "Philips", 1, "Течёт", 3, "Средний"));
            break;
        }
        // A random pause, so that the instances' saves interleave differently
        // each round.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        // Save after about every second record: sometimes one, sometimes several.
        if (random() % 2 == 0 || round + 1 == rounds) {
            try {
                savePending(store, names);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "instance %d, round %d: %s\n", instance, round, e.what());
                return 3;
            }
        }
    }
    return store.pendingCount() == 0 ? 0 : 4;
}
