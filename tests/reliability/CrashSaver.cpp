// Saves the crash batch to the category files in the directory given as
// its argument, and tells its parent on standard output when the save
// begins, so that kills can be timed from that moment.

#include "CategoryFiles.h"
#include "CategorySave.h"
#include "CrashBatch.h"

#include <QDir>
#include <QString>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crash_saver DIRECTORY\n");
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
    return store.pendingCount() == 0 ? 0 : 4;
}
