#pragma once

#include <dlfcn.h>
#include <fstream>
#include <malloc.h>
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

// Hands the memory freed so far back to the system, as far as the allocator
// lets go of it, so that a figure taken next counts no garbage and a step
// measured next starts from fresh memory. The programs run on mimalloc
// (cmake/ProgramAllocator.cmake), except in a sanitizer build: glibc's
// malloc_trim alone would leave mimalloc's free pages resident.
inline void releaseFreedMemory() {
    using Collect = void (*)(bool);
    if (const auto collect = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "mi_collect")))
        collect(true);
    malloc_trim(0);
}
