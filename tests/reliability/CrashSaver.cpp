// Saves the crash batch to the category files in the directory given as
// its argument (SaverMain.h).

#include "CrashBatch.h"
#include "SaverMain.h"

int main(int argc, char** argv) {
    return runSaver(
        argc, argv, "crash_saver",
        [](Objects& store, const CategoryFileNames&) { pushCrashBatch(store); },
        [](const Objects& store) { return store.pendingCount() == 0; });
}
