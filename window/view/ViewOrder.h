#pragma once

#include "Objects.h"

#include <QString>
#include <cstddef>
#include <span>
#include <vector>

// Orders and selections of one category's records for the view. They are
// lists of queue positions: sorting and filtering change what is shown,
// never a queue or a file. All work on the calling thread's store, split
// over up to `threads` workers (0: one per core); nothing may append to the
// store meanwhile.

enum class SortOrder { Ascending, Descending };

// The positions of the category's records ordered by the cell at `column`:
// integers as numbers, texts as shown (see cellText) in Russian collation.
// Records with equal cells keep their queue order in either direction.
// Throws std::out_of_range for a category or column that does not exist.
std::vector<std::size_t> sortedPositions(const Objects& store, int category, int column,
                                         SortOrder order, unsigned threads = 0);

// The positions of the category's records one of whose cells, as shown,
// contains `text` ignoring case and the difference of «ё» and «е» (both
// sides case-folded, «ё» read as «е»), in queue order.
// An empty text matches every record.
std::vector<std::size_t> matchingPositions(const Objects& store, int category, const QString& text,
                                           unsigned threads = 0);

// As above, but only among `positions`, keeping their order: filters a
// sorted order without sorting again.
std::vector<std::size_t> matchingPositions(const Objects& store, int category, const QString& text,
                                           std::span<const std::size_t> positions,
                                           unsigned threads = 0);
