// Loads the category files in the directory given as its argument, changes
// and removes some of the Repair records, and saves: the file is rewritten.
// It tells its parent on standard output when the save begins, so that
// kills can be timed from that moment. With --stay it then waits to be
// killed, so that a kill timed after the save still lands.

#include "CategoryFiles.h"
#include "CategoryLoad.h"
#include "CategorySave.h"

#include <QDir>
#include <QString>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    const bool stay = argc == 3 && std::strcmp(argv[2], "--stay") == 0;
    if (argc != 2 && !stay) {
        std::fprintf(stderr, "usage: rewrite_saver DIRECTORY [--stay]\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    CategoryFileNames names = defaultCategoryFileNames();
    for (QString& name : names)
        name = dir.filePath(name);

    Objects store;
    appendLoaded(store, loadCategoryFiles(names).records);
    constexpr int repair = 5;
    std::vector<std::size_t> removed;
    for (std::size_t p = 0; p < store.rep.size(); ++p) {
        if (p % 7 == 3) {
            removed.push_back(p);
        } else if (p % 5 == 1) {
            Repair record = store.rep[p];
            record.name = "Исправлено " + std::to_string(p);
            store.replaceRecord(p, record);
        }
    }
    store.removeRecords(repair, removed);
    if (::write(STDOUT_FILENO, "S", 1) != 1)
        return 3;
    savePending(store, names);
    if (store.changeCount() != 0)
        return 4;
    if (stay) {
        for (;;)
            ::pause();
    }
    return 0;
}
