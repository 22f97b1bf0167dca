#include "RecordSearch.h"

#include "CellMatch.h"
#include "ParallelJobs.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// A block is searched by all workers at once and handed on whole: large
// enough that the workers' start and their wait for the slowest slice cost
// little, small enough that the first finds show at once.
constexpr std::size_t defaultBlock = std::size_t{1} << 22;
// Each worker's share of a block, taken a slice at a time.
constexpr std::size_t sliceSize = std::size_t{1} << 15;

// What the workers know of the texts they have tested, kept for the whole
// search: texts repeat across the categories (colours, brands), and folding
// a text costs far more than looking it up. A slice takes a memo that no
// other slice is using and gives it back when done, so there are as many
// memos as slices run at once.
class Memos {
public:
    std::unique_ptr<CellMatcher::Memo> take() {
        const std::lock_guard lock(mutex_);
        if (free_.empty())
            return std::make_unique<CellMatcher::Memo>();
        std::unique_ptr<CellMatcher::Memo> memo = std::move(free_.back());
        free_.pop_back();
        return memo;
    }
    void giveBack(std::unique_ptr<CellMatcher::Memo> memo) {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(memo));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<CellMatcher::Memo>> free_;
};

} // namespace

std::size_t searchAllCategories(const Objects& store, const QString& text,
                                const WorkControl& control,
                                const std::function<void(SearchBatch&&)>& found, unsigned threads,
                                std::size_t blockRecords) {
    if (text.isEmpty())
        return 0;
    const CellMatcher matcher(text);
    const std::size_t blockSize = blockRecords > 0 ? blockRecords : defaultBlock;
    std::size_t all = 0;
    for (std::size_t k = 0; k < std::size_t(CategoryCount); ++k)
        all += store.size(int(k));
    ProgressMeter meter(control);
    Memos memos;
    std::size_t before = 0; // records of the categories already searched
    std::size_t foundCount = 0;
    for (int category = 0; category < CategoryCount; ++category) {
        const bool anyRemoved = store.removedCount(category) > 0;
        store.withQueue(category, [&]<class Leaf>(const RecordQueue<Leaf>& queue) {
            const std::size_t n = queue.size();
            for (std::size_t begin = 0; begin < n; begin += blockSize) {
                meter.throwIfCancelled();
                const std::size_t end = std::min(n, begin + blockSize);
                const std::size_t slices = (end - begin + sliceSize - 1) / sliceSize;
                std::vector<std::vector<std::size_t>> hits(slices);
                const double from = double(before + begin) / double(all);
                const double to = double(before + end) / double(all);
                runJobs(
                    slices, threads,
                    [&](std::size_t s) {
                        std::unique_ptr<CellMatcher::Memo> memo = memos.take();
                        const std::size_t from = begin + s * sliceSize;
                        const std::size_t to = std::min(end, from + sliceSize);
                        auto record = queue.iteratorAt(from);
                        for (std::size_t p = from; p < to; ++p, ++record) {
                            if (matcher.matches(*record, *memo))
                                hits[s].push_back(p);
                        }
                        memos.giveBack(std::move(memo));
                    },
                    meter, from, to);
                SearchBatch batch{category, {}, end, n};
                for (const std::vector<std::size_t>& part : hits) {
                    for (std::size_t p : part) {
                        if (!anyRemoved || !store.isRemoved(category, p))
                            batch.positions.push_back(p);
                    }
                }
                foundCount += batch.positions.size();
                found(std::move(batch));
            }
        });
        before += store.size(category);
    }
    meter.throwIfCancelled();
    return foundCount;
}
