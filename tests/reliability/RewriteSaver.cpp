// Loads the category files in the directory given as its argument, changes
// and removes some of the Repair records, and saves: the file is rewritten
// (SaverMain.h).

#include "CategoryLoad.h"
#include "SaverMain.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    return runSaver(
        argc, argv, "rewrite_saver",
        [](Objects& store, const CategoryFileNames& names) {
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
        },
        [](const Objects& store) { return store.changeCount() == 0; });
}
