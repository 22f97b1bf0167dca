#pragma once

#include <fstream>
#include <unistd.h>

// What the process holds resident now, in bytes (/proc/self/statm).
struct ResidentMemory {
    double total = 0;
    double own = 0;    // anonymous: what the program itself holds
    double mapped = 0; // pages of mapped files (the page cache's) and shared memory
};

inline ResidentMemory residentMemory() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0, shared = 0;
    statm >> pages >> resident >> shared;
    const double page = double(sysconf(_SC_PAGESIZE));
    return {resident * page, (resident - shared) * page, shared * page};
}
