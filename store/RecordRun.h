#pragma once

#include <cstddef>
#include <new>
#include <vector>

// The memory of a run of records. A load's runs hold most of the records a
// store ever has, a few megabytes each, written once from end to end: taken
// in pages of 4 KiB, their memory costs one fault of the kernel per page,
// which took more of a load's time than its parse. Runs of at least
// `largeRunBytes` therefore lie in a mapping of their own that asks for
// huge pages (2 MiB, where the system grants them), starting at a huge
// page's border, so that one fault fills 512 pages. Smaller runs, such as
// the runs of the add command, come from the ordinary heap.
namespace recordrun {

constexpr std::size_t largeRunBytes = std::size_t(2) << 20;

void* allocate(std::size_t bytes);                      // throws std::bad_alloc
void release(void* memory, std::size_t bytes) noexcept; // bytes: as allocated

} // namespace recordrun

template <class T> struct RunAllocator {
    using value_type = T;

    RunAllocator() = default;
    template <class U> RunAllocator(const RunAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(recordrun::allocate(n * sizeof(T)));
    }
    void deallocate(T* memory, std::size_t n) noexcept {
        recordrun::release(memory, n * sizeof(T));
    }

    template <class U> bool operator==(const RunAllocator<U>&) const noexcept { return true; }
};

// One contiguous run of a queue's records.
template <class Leaf> using RecordRun = std::vector<Leaf, RunAllocator<Leaf>>;
