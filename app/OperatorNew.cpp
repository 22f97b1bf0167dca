// The C++ allocation operators of every program linked with mimalloc
// (cmake/ProgramAllocator.cmake), over malloc and free, which mimalloc
// serves. mimalloc's library has operators of its own, but it is C, and
// where memory runs out they abort the process instead of throwing
// std::bad_alloc: a load too large for the machine would end the program
// instead of failing with its message. These keep the standard's
// behaviour: the new-handler is called while one is set, then bad_alloc.

#include <cstdlib>
#include <new>

namespace {

// Tries `tryOnce` until it gives memory, calling the new-handler in
// between while one is set; std::bad_alloc once none is.
template <class TryOnce> void* allocateOrThrow(TryOnce&& tryOnce) {
    for (;;) {
        if (void* memory = tryOnce())
            return memory;
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* allocate(std::size_t size) {
    return allocateOrThrow([size = size == 0 ? 1 : size] { return std::malloc(size); });
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    size = size == 0 ? align : (size + align - 1) / align * align;
    return allocateOrThrow([align, size] { return std::aligned_alloc(align, size); });
}

template <class Allocate> void* withoutThrowing(Allocate&& allocate) noexcept {
    try {
        return allocate();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return withoutThrowing([&] { return allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return withoutThrowing([&] { return allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return withoutThrowing([&] { return allocateAligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return withoutThrowing([&] { return allocateAligned(size, alignment); });
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
