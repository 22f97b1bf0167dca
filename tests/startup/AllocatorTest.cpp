// The programs of this build run on mimalloc (cmake/ProgramAllocator.cmake),
// which takes over malloc for the whole process only when the executable
// itself names it before the C library. A linker that drops unused
// libraries, or a link order that puts it after libc, would leave glibc's
// malloc serving every allocation, with no error anywhere.
//
// Its library's C++ operators abort where memory runs out; the programs
// carry operators of their own (app/OperatorNew.cpp) that throw.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <new>
#include <string>

namespace {

void* symbol(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }

TEST(ProgramAllocator, MallocAndOperatorNewAreMimallocs) {
    if (!PROGRAM_ALLOCATOR_MIMALLOC)
        GTEST_SKIP() << "built without mimalloc (a sanitizer build keeps glibc's malloc)";
    void* const ownMalloc = symbol("mi_malloc");
    ASSERT_NE(ownMalloc, nullptr) << "libmimalloc is not loaded";
    EXPECT_EQ(symbol("malloc"), ownMalloc) << "malloc resolves to another library's";
    EXPECT_EQ(symbol("free"), symbol("mi_free"));

    // A long string's buffer, from operator new, lies in mimalloc's heap.
    const auto inHeap = reinterpret_cast<bool (*)(const void*)>(symbol("mi_is_in_heap_region"));
    ASSERT_NE(inHeap, nullptr);
    const std::string text(100, 'x');
    EXPECT_TRUE(inHeap(text.data()));
}

// mimalloc's own operator new aborts the process where memory runs out;
// the programs' operators throw, so that a command can fail with its
// message instead.
TEST(ProgramAllocator, OperatorNewBeyondTheMemoryThrowsBadAlloc) {
    if (!PROGRAM_ALLOCATOR_MIMALLOC)
        GTEST_SKIP() << "built without mimalloc: the sanitizer's allocator reports such a size";
    volatile std::size_t tooMuch = std::size_t(1) << 62;
    EXPECT_THROW(::operator delete(::operator new(tooMuch)), std::bad_alloc);
    EXPECT_THROW(
        ::operator delete[](::operator new[](tooMuch, std::align_val_t(64)), std::align_val_t(64)),
        std::bad_alloc);
    EXPECT_EQ(::operator new(tooMuch, std::nothrow), nullptr);
}

} // namespace
