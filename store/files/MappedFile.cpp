#include "MappedFile.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The mappings the handler may mend: a fixed table, since the handler can
// neither lock nor allocate. A slot is taken by setting its size last and
// given up by clearing its size first.
struct Slot {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> size{0};
    std::atomic<bool> cut{false};
};
constexpr int slotCount = 64;
Slot slots[slotCount];

struct sigaction previousAction {};

// A read past the end of a file that was cut under a guarded mapping: a
// page of zeros goes where the file's page was, and the read goes on. Any
// other SIGBUS is handled as it was before (by default, the program ends).
void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        const std::size_t size = slot.size.load(std::memory_order_acquire);
        const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (size == 0 || address < start || address >= start + size)
            continue;
        const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        void* const at = reinterpret_cast<void*>(address & ~(page - 1));
        // mmap is a plain system call here, safe in a handler in practice.
        if (::mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            slot.cut.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction) {
            previousAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    // In a handler nothing can be done about a failure of either: the
    // default action is what ends the program.
    (void)::signal(signal, SIG_DFL);
    (void)::raise(signal);
}

void installHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        // It cannot fail for SIGBUS with a valid action; were it to, a cut
        // file would end the program as it would without the guard.
        (void)::sigaction(SIGBUS, &action, &previousAction);
    });
}

std::mutex slotsTaken;

} // namespace

std::shared_ptr<MappedFile> MappedFile::map(int fd, std::size_t size) {
    if (size == 0)
        return nullptr;
    installHandlerOnce();
    int free = -1;
    {
        const std::lock_guard lock(slotsTaken);
        for (int i = 0; i < slotCount && free < 0; ++i) {
            if (slots[i].size.load() == 0 && slots[i].start.load() == 0)
                free = i;
        }
        if (free < 0)
            return nullptr;         // more files mapped at once than the table holds: read them
        slots[free].start.store(1); // taken, not yet live
    }
    void* const address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
        slots[free].start.store(0);
        return nullptr;
    }
    Slot& slot = slots[free];
    slot.cut.store(false);
    slot.start.store(reinterpret_cast<std::uintptr_t>(address), std::memory_order_release);
    slot.size.store(size, std::memory_order_release);
    return std::shared_ptr<MappedFile>(new MappedFile(address, size, free));
}

bool MappedFile::cut() const { return slots[slot_].cut.load(std::memory_order_acquire); }

MappedFile::~MappedFile() {
    Slot& slot = slots[slot_];
    slot.size.store(0, std::memory_order_release);
    // Fails only for a range that is not a mapping, which this one is.
    (void)::munmap(address_, size_);
    const std::lock_guard lock(slotsTaken);
    slot.start.store(0, std::memory_order_release);
}
