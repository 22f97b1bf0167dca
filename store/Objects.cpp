#include "Objects.h"

namespace {
Objects theStore;
}

Objects& processStore() { return theStore; }

std::size_t Objects::size(int index) const {
    return withQueue(index, [](const auto& q) { return q.size(); });
}

std::size_t Objects::pendingCount(int index) const {
    return withQueue(index, [](const auto& q) { return q.pending().size(); });
}

std::size_t Objects::pendingCount() const {
    std::size_t total = 0;
    for (int k = 0; k < CategoryCount; ++k)
        total += pendingCount(k);
    return total;
}

void Objects::markSaved(int index, std::size_t count) {
    const std::size_t before = pendingCount(index);
    withQueue(index, [count](auto& q) { q.markSaved(count); });
    if (pendingCount(index) != before)
        emit events().pendingChanged(pendingCount());
}
