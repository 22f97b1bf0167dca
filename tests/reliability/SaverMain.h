#pragma once

#include "CategoryFiles.h"
#include "CategorySave.h"
#include "Objects.h"

#include <QDir>
#include <QString>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// The saver's side of KilledSaver.h, as the `main` of a saver program:
// takes DIRECTORY [--stay], lets prepare(store, names) fill the store for
// the category files there, writes "S" just before the save begins, saves,
// and fails unless saved(store) holds; with --stay it then waits to be
// killed.
template <class Prepare, class Saved>
int runSaver(int argc, char** argv, const char* program, Prepare prepare, Saved saved) {
    const bool stay = argc == 3 && std::strcmp(argv[2], "--stay") == 0;
    if (argc != 2 && !stay) {
        std::fprintf(stderr, "usage: %s DIRECTORY [--stay]\n", program);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    CategoryFileNames names = defaultCategoryFileNames();
    for (QString& name : names)
        name = dir.filePath(name);

    Objects store;
    prepare(store, names);
    if (::write(STDOUT_FILENO, "S", 1) != 1)
        return 3;
    savePending(store, names);
    if (!saved(store))
        return 4;
    if (stay) {
        for (;;)
            ::pause();
    }
    return 0;
}
