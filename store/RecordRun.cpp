#include "RecordRun.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace recordrun {

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;

std::size_t pageRounded(std::size_t bytes) {
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

} // namespace

void* allocate(std::size_t bytes) {
    if (bytes < largeRunBytes)
        return ::operator new(bytes);
    const std::size_t size = pageRounded(bytes);
    if (size < bytes || size + hugePage < size)
        throw std::bad_alloc();
    // A huge page's worth more, so that the run can start at a border; the
    // slack on both sides goes back at once.
    void* const mapped = ::mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + hugePage - 1) & ~std::uintptr_t(hugePage - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::uintptr_t end = start + size + hugePage; end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
        // Only advice: where huge pages are off, the run takes small ones.
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void release(void* memory, std::size_t bytes) noexcept {
    if (bytes < largeRunBytes)
        ::operator delete(memory);
    else
        ::munmap(memory, pageRounded(bytes));
}

} // namespace recordrun
