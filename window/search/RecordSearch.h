#pragma once

#include "Objects.h"
#include "WorkControl.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <vector>

// The search across all six categories: the records one of whose cells, as
// shown (the decimal form of a number, a text as the grid has it),
// contains a text, ignoring case and the difference of «ё» and «е», as the
// view's filter tests a record. It reads the store where it lies, on the
// process's workers, and copies no record; nothing may change the store
// meanwhile. Removed records are not found.

struct SearchBatch {
    int category = 0;
    // Queue positions of records found, in queue order; the batches of one
    // category follow each other in queue order too.
    std::vector<std::size_t> positions;
    // The category's records searched so far, of `total` (for progress).
    std::size_t searched = 0;
    std::size_t total = 0;
};

// Searches category 0 to 5 in turn, a block of records at a time, and hands
// each block's finds to `found` as soon as the block is done, on the calling
// thread (an empty batch when a block found nothing). Returns the number of
// records found. Throws WorkCancelled once `control`'s stop is asked or its
// progress returns false; `found` has then had what was found until then.
// An empty text finds nothing. `blockRecords` (0: about a million) is the
// block's size.
std::size_t searchAllCategories(const Objects& store, const QString& text,
                                const WorkControl& control,
                                const std::function<void(SearchBatch&&)>& found,
                                unsigned threads = 0, std::size_t blockRecords = 0);
