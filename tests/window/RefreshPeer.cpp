// Another process of this program on the same folder, for the refresh and
// conflict tests: it loads the category files of its working directory and
//   refresh-peer edit POSITION NAME   names the Repair record at POSITION so
//   refresh-peer append NAME          adds a Repair record named so
// and saves; or, with
//   refresh-peer hold                 announces itself in the folder's
// open-window file, says "ready" and keeps it until its input ends.

#include "CategoryLoad.h"
#include "CategoryRefresh.h"
#include "CategorySave.h"
#include "FolderPresence.h"
#include "TextBridge.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    textbridge::fixNarrowCodePage("UTF-8");
    if (argc >= 2 && std::strcmp(argv[1], "hold") == 0) {
        FolderPresence presence(QDir::currentPath());
        std::puts("ready");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        return 0;
    }
    try {
        Objects store;
        const CategoryFileNames names = defaultCategoryFileNames();
        LoadResult loaded = loadCategoryFiles(names);
        appendOrRefresh(store, std::move(loaded.records), takeSnapshots(names, {}));
        const auto repair = [](const char* name) {
            return Repair(1, 1, "a", name, "m", 1, "Шум", 1, "Низкая");
        };
        if (argc == 4 && std::strcmp(argv[1], "edit") == 0)
            store.replaceRecord(std::stoul(argv[2]), repair(argv[3]));
        else if (argc == 3 && std::strcmp(argv[1], "append") == 0)
            store.pushPending(repair(argv[2]));
        else
            return 2;
        savePending(store, names);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
