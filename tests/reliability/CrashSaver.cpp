// Saves the crash batch to the category files in the directory given as
// its argument, and tells its parent on standard output when the save
// begins, so that kills can be timed from that moment. With --stay it then
// waits to be killed, so that a kill timed after the save still lands.

#include "CategoryFiles.h"
#include "CategorySave.h"
#include "CrashBatch.h"

#include <QDir>
#include <QString>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    const bool stay = argc == 3 && std::strcmp(argv[2], "--stay") == 0;
    if (argc != 2 && !stay) {
        std::fprintf(stderr, "usage: crash_saver DIRECTORY [--stay]\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    CategoryFileNames names = defaultCategoryFileNames();
    for (QString& name : names)
        name = dir.filePath(name);

    Objects store;
    pushCrashBatch(store);
    if (::write(STDOUT_FILENO, "S", 1) != 1)
        return 3;
    savePending(store, names);
    if (store.pendingCount() != 0)
        return 4;
    if (stay) {
        for (;;)
            ::pause();
    }
    return 0;
}
