#pragma once

#include "PendingBatch.h"

// What the crash saver saves and the crash test expects: the same batch,
// made the same way on both sides of the kill.
inline constexpr int crashBatchRecords = 4000; // per category, about 1.5 MB in all
inline constexpr std::size_t crashBatchTextLength = 40;

inline void pushCrashBatch(Objects& store) {
    pushPendingBatch(store, crashBatchRecords, crashBatchTextLength);
}
