// One of several programs loading and saving one folder at once, for the
// lock-order test: with "save" it adds one record to every category and
// saves, with "load" it loads all six files, ROUNDS times.
//
// usage: lock_order_worker DIRECTORY load|save ROUNDS

#include "CategoryFiles.h"
#include "CategoryLoad.h"
#include "CategorySave.h"

#include <QDir>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[2], "load") != 0 && std::strcmp(argv[2], "save") != 0)) {
        std::fprintf(stderr, "usage: lock_order_worker DIRECTORY load|save ROUNDS\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const bool save = std::strcmp(argv[2], "save") == 0;
    const int rounds = std::atoi(argv[3]);
    CategoryFileNames names = defaultCategoryFileNames();
    for (QString& name : names)
        name = dir.filePath(name);
    try {
        Objects store;
        for (int round = 0; round < rounds; ++round) {
            if (save) {
                store.deliv.pushPending(
                    Delivery(round, 1, "Белый", "Холодильник", "Атлант", 1, 2, 3, 4));
                store.notdeliv.pushPending(
                    NotDelivery(round, 2, "Белый", "Плита", "Gefest", 1, 2, 3));
                store.disc.pushPending(
                    Discount(round, 3, "Серый", "Пылесос", "LG", 1, 2, 3, 4, "Весна"));
                store.gif.pushPending(Gift(round, 4, "Чёрный", "ТВ", "Sony", 1, 2, 3, 4, "Пульт"));
                store.uti.pushPending(
                    Util(round, 5, "Серый", "Чайник", "Bosch", 1, "Сгорел", 3, 4));
                store.rep.pushPending(
                    Repair(round, 6, "Серый", "Утюг", "Philips", 1, "Течёт", 3, "Средний"));
                savePending(store, names);
            } else {
                loadCategoryFiles(names);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
