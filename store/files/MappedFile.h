#pragma once

#include <cstddef>
#include <memory>

// A read-only mapping of a file that survives the file being cut shorter
// under it. The program's own saves never cut a file that a load has mapped
// (the load holds the file's shared lock), but another program may ignore
// the lock; the system then answers a read of a page past the new end with
// SIGBUS, which would end the program. While a MappedFile lives, such a
// read finds a page of zeros instead, and cut() says that it happened, so
// the load can refuse what it read.
class MappedFile {
public:
    // Maps `size` bytes of the file open at `fd`; empty when the system
    // cannot map it.
    static std::shared_ptr<MappedFile> map(int fd, std::size_t size);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* data() const { return static_cast<const char*>(address_); }
    std::size_t size() const { return size_; }
    // Whether a page past the file's end was read since the mapping was made.
    bool cut() const;

private:
    MappedFile(void* address, std::size_t size, int slot)
        : address_(address), size_(size), slot_(slot) {}
    void* address_;
    std::size_t size_;
    int slot_; // in the table the SIGBUS handler reads
};
