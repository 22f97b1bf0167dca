/*
 * Brings records already in the store into line with category files that have been read again.
 * takeSnapshots takes the identity of each file and the bytes of those to refresh; appendOrRefresh
 * checks these bytes against what the load parsed, then sends each snapshotted category through
 * refreshCategory and the remaining records through appendLoaded. refreshCategory lays out old and
 * new lines as two ordered lists, matches them with commonLines and pairChangedLines, and updates
 * the queue, conflicts and line sources from the result. refreshChangedFiles takes the same path
 * before a save, for files whose known ranges no longer hold their bytes. The steps share their
 * state through Objects, so their order matters: old sources have to be read before they are
 * replaced.
 */
#include "CategoryRefresh.h"

#include "FileFailure.h"
#include "FileText.h"
#include "LineRewrite.h"
#include "LockedFile.h"
#include "SystemError.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// True once a category went through a refresh, even if that refresh found nothing to change and
// its counts are zero.
bool RefreshSummary::any() const {
    return std::any_of(refreshed.begin(), refreshed.end(), [](bool r) { return r; });
}

namespace {

// The whole of the file at `path`, read a second time for a refresh; a
// FileError (RefreshReadFailed) naming it when it cannot be read.
QByteArray readWholeFile(const QString& path) {
    // The error number comes in as an argument, so errno is read before building the failure can
    // overwrite it.
    const auto fail = [&](int error) {
        FileFailure failure;
        failure.kind = FileFailure::Kind::RefreshReadFailed;
        failure.path = fullPath(path);
        failure.error = error;
        return FileError(std::move(failure));
    };
    const FileHandle file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen())
        throw fail(errno);
    QByteArray bytes;
    QByteArray block(1 << 16, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(file.get(), block.data(), std::size_t(block.size()));
        // A signal interrupted the read before it delivered bytes: try again rather than fail.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail(errno);
        // End of file is told by a read of zero bytes, not by a size asked for beforehand, so a
        // file that grows meanwhile is still read to its end.
        if (n == 0)
            return bytes;
        // A read may fill just part of the block, so n bytes are taken, not the block's size.
        bytes.append(block.constData(), n);
    }
}

} // namespace

FileIdentity fileIdentityOf(const QString& path) {
    struct stat info {};
    // stat follows symbolic links, so the identity is that of the file a link leads to. A failure
    // of whatever kind gives the default identity, not an error.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

std::array<FileSnapshot, CategoryCount>
takeSnapshots(const CategoryFileNames& fileNames,
              const std::array<bool, CategoryCount>& refreshed) {
    std::array<FileSnapshot, CategoryCount> snapshots;
    for (int k = 0; k < CategoryCount; ++k) {
        FileSnapshot& s = snapshots[k];
        s.fileName = fileNames[k];
        // Taken even for a category that is not refreshed: appendOrRefresh stores it when the
        // category is read for the first time.
        s.identity = fileIdentityOf(fileNames[k]);
        if (!refreshed[k])
            continue;
        s.bytes = readWholeFile(fileNames[k]);
        s.taken = true;
    }
    return snapshots;
}

bool sourcesInPlace(const Objects& store, int category, const QByteArray& bytes) {
    for (const auto& [first, s] : store.sources(category).all()) {
        // The range is checked against the size first, because the hash reads straight from the
        // buffer. A category without sources passes the loop and counts as in place.
        if (!s.valid || s.offset + s.length > quint64(bytes.size()) ||
            lineSourceHash(bytes.constData() + s.offset, s.length) != s.hash)
            return false;
    }
    return true;
}

std::array<bool, CategoryCount> categoriesToRefresh(const Objects& store) {
    std::array<bool, CategoryCount> refreshed{};
    for (int k = 0; k < CategoryCount; ++k)
        refreshed[k] = !store.sources(k).empty();
    return refreshed;
}

// Equal lines at the start and the end are paired off first, so that the search below works on the
// differing middle alone. For a = 1 2 3 and b = 1 4 3 the start gives (0,0), the end gives (2,2),
// and the middle compares 2 with 4 and adds no pair.
std::vector<std::pair<std::size_t, std::size_t>> commonLines(const std::vector<quint64>& a,
                                                             const std::vector<quint64>& b,
                                                             std::size_t maxDifferences) {
    std::vector<std::pair<std::size_t, std::size_t>> result;
    std::size_t start = 0;
    while (start < a.size() && start < b.size() && a[start] == b[start]) {
        result.emplace_back(start, start);
        ++start;
    }
    std::size_t endA = a.size(), endB = b.size();
    std::vector<std::pair<std::size_t, std::size_t>> tail;
    // Stopping at `start` keeps a line from being paired twice: with a = 5 and b = 5 5, the one
    // line of a is used by the common start and the end adds nothing.
    while (endA > start && endB > start && a[endA - 1] == b[endB - 1]) {
        --endA;
        --endB;
        tail.emplace_back(endA, endB);
    }
    // Between the common start and end: the shortest edit script (Myers),
    // keeping for each number of differences d the furthest point of each
    // diagonal, to walk back from the end.
    const auto n = std::int64_t(endA - start), m = std::int64_t(endB - start);
    // If one side has no lines left, the other side's rest is purely added or removed and there is
    // nothing to search.
    if (n > 0 && m > 0) {
        const std::int64_t most = std::min<std::int64_t>(n + m, std::int64_t(maxDifferences));
        const std::int64_t middle = most + 1;
        // v holds, for diagonal k = x - y, the furthest x reached, at index middle + k. The two
        // extra places let the step look at k - 1 and k + 1 without leaving the vector: with most
        // = 2 there are 7 entries, middle is 3, and diagonals -2 to 2 sit at 1 to 5.
        std::vector<std::int64_t> v(std::size_t(2 * most + 3), 0);
        // trace[d]: the diagonals -(d-1) to d-1 before step d.
        std::vector<std::vector<std::int64_t>> trace;
        const auto same = [&](std::int64_t x, std::int64_t y) {
            return a[start + std::size_t(x)] == b[start + std::size_t(y)];
        };
        std::int64_t found = -1;
        for (std::int64_t d = 0; d <= most && found < 0; ++d) {
            // Step d reads what step d - 1 left, so that part of v is copied before it is
            // overwritten. For d = 2 the copy holds the three diagonals -1, 0 and 1; step 0 has no
            // predecessor and gets an empty entry.
            if (d == 0)
                trace.emplace_back();
            else
                trace.emplace_back(v.begin() + (middle - d + 1), v.begin() + (middle + d));
            // Each difference moves to a neighbouring diagonal, so after d of them k has the same
            // parity as d. That is why k goes up by 2, and why v can be updated in place: a step
            // reads only the entries of the other parity.
            for (std::int64_t k = -d; k <= d; k += 2) {
                // Coming from k + 1 keeps x and takes a line of b as added; coming from k - 1
                // raises x and takes a line of a as removed. The neighbour that got further wins,
                // and at the edges -d and d there is just one neighbour to come from.
                std::int64_t x = (k == -d || (k != d && v[std::size_t(middle + k - 1)] <
                                                            v[std::size_t(middle + k + 1)]))
                                     ? v[std::size_t(middle + k + 1)]
                                     : v[std::size_t(middle + k - 1)] + 1;
                std::int64_t y = x - k;
                while (x < n && y < m && same(x, y)) {
                    ++x;
                    ++y;
                }
                v[std::size_t(middle + k)] = x;
                if (x >= n && y >= m) {
                    found = d;
                    break;
                }
            }
        }
        // n + m differences are enough for any two sequences, so the search can fail only when
        // maxDifferences is the smaller limit. The middle then stays unmatched.
        if (found >= 0) {
            std::vector<std::pair<std::size_t, std::size_t>> between;
            std::int64_t x = n, y = m;
            // Walks back from the end one difference at a time, making the same choice as the
            // forward step did from the saved copy. Both conditions have to stay alike, or the
            // walk leaves the path that was found.
            for (std::int64_t d = found; d > 0; --d) {
                const std::vector<std::int64_t>& before = trace[std::size_t(d)];
                // The copy for step d begins at diagonal -(d - 1), which the shift by d - 1 maps
                // to index 0.
                const auto at = [&](std::int64_t k) { return before[std::size_t(k + d - 1)]; };
                const std::int64_t k = x - y;
                const std::int64_t from =
                    (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
                const std::int64_t fromX = at(from), fromY = fromX - from;
                // Equal lines came after the single step, so going back they are met first. The
                // loop ends as soon as one coordinate reaches the previous point; the step itself
                // yields no pair.
                while (x > fromX && y > fromY) {
                    --x;
                    --y;
                    between.emplace_back(start + std::size_t(x), start + std::size_t(y));
                }
                x = fromX;
                y = fromY;
            }
            while (x > 0 && y > 0) {
                --x;
                --y;
                between.emplace_back(start + std::size_t(x), start + std::size_t(y));
            }
            // The walk collected the pairs from last to first, as the tail loop did, so both are
            // inserted reversed to keep the result ascending.
            result.insert(result.end(), between.rbegin(), between.rend());
        }
    }
    result.insert(result.end(), tail.rbegin(), tail.rend());
    return result;
}

std::vector<std::pair<std::size_t, std::size_t>>
pairChangedLines(const std::vector<QByteArray>& oldLines, const std::vector<QByteArray>& newLines,
                 std::size_t maxCells) {
    const std::size_t a = oldLines.size(), b = newLines.size();
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    if (a == 0 || b == 0)
        return pairs;
    // The table below needs a cell for each old and new line together. Past the limit, lines are
    // paired by index with no look at their fields, and the longer side's surplus stays unpaired.
    if (a * b > maxCells) {
        for (std::size_t i = 0; i < std::min(a, b); ++i)
            pairs.emplace_back(i, i);
        return pairs;
    }
    std::vector<QList<QByteArray>> oldFields, newFields;
    for (const QByteArray& line : oldLines)
        oldFields.push_back(line.split(';'));
    for (const QByteArray& line : newLines)
        newFields.push_back(line.split(';'));
    // Counts equal fields at equal places, and gives 0 when they are less than half of the longer
    // line. "a;b;c" and "a;x;c" share 2 of 3 and score 2; "a;b;c" and "a;x;y" share 1 of 3 and
    // score 0, which means they may not be paired.
    const auto alike = [&](std::size_t i, std::size_t j) -> std::size_t {
        const auto& x = oldFields[i];
        const auto& y = newFields[j];
        std::size_t same = 0;
        for (qsizetype f = 0; f < std::min(x.size(), y.size()); ++f)
            same += x[f] == y[f] ? 1 : 0;
        const auto fields = std::size_t(std::max(x.size(), y.size()));
        return 2 * same >= fields ? same : 0;
    };
    // best[i][j]: the most fields alike pairing old i.. with new j..
    std::vector<std::size_t> best((a + 1) * (b + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return best[i * (b + 1) + j];
    };
    // Filled from the ends backwards, since a cell needs the ones after it. The extra row and
    // column stay zero and stand for one side having run out.
    for (std::size_t i = a; i-- > 0;) {
        for (std::size_t j = b; j-- > 0;) {
            const std::size_t s = alike(i, j);
            at(i, j) = std::max({at(i + 1, j), at(i, j + 1), s > 0 ? s + at(i + 1, j + 1) : 0});
        }
    }
    // Follows the best total from the front. For old "1;A;5" and new "2;B;7", "1;A;6" the first
    // new line scores 0 and is skipped, then the old line pairs with the second, giving (0,1). A
    // tie goes to pairing.
    for (std::size_t i = 0, j = 0; i < a && j < b;) {
        const std::size_t s = alike(i, j);
        if (s > 0 && at(i, j) == s + at(i + 1, j + 1)) {
            pairs.emplace_back(i++, j++);
        } else if (at(i, j) == at(i + 1, j)) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairs;
}

namespace {

// Marks an index or queue position not set yet.
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// A file without a mark is cut as UTF-8. A line feed is the same single byte in UTF-8 and
// Windows-1251, so the line ends are found alike in both.
FileEncoding lineEncodingOf(const QByteArray& bytes) {
    const std::optional<ByteOrderMark> mark = byteOrderMarkOf(bytes);
    return mark ? mark->encoding : FileEncoding::Utf8;
}

// Matching compares these hashes instead of the text, so two lines with the same hash count as the
// same line.
quint64 lineKey(const QByteArray& line) { return lineSourceHash(line.constData(), line.size()); }

// Throws unless the snapshot holds the bytes the load parsed, cut into as
// many record lines as the load made records.
void checkSnapshot(const FileSnapshot& file, const std::vector<LoadedRecords::RunPlace>& places,
                   const std::vector<std::size_t>& runSizes) {
    const FileEncoding encoding = lineEncodingOf(file.bytes);
    for (std::size_t r = 0; r < places.size(); ++r) {
        const LoadedRecords::RunPlace& place = places[r];
        // The order of the tests matters: the range is known to fit before its bytes are hashed,
        // and r is known to be in range before runSizes is read. The line count has to agree
        // because refreshCategory finds a record by its run and its line's index in that run.
        const bool same =
            place.offset + place.length <= quint64(file.bytes.size()) &&
            lineSourceHash(file.bytes.constData() + place.offset, place.length) == place.hash &&
            r < runSizes.size() &&
            recordLinesOf(file.bytes, place.offset, place.length, encoding).size() == runSizes[r];
        if (!same) {
            FileFailure failure;
            failure.kind = FileFailure::Kind::ChangedWhileReading;
            failure.path = fullPath(file.fileName);
            throw FileError(std::move(failure));
        }
    }
}

// A record line of the file as it is now. run and index find its record in the loaded runs; start
// and next are byte offsets, and next is where the source's length is measured to.
struct NewLine {
    std::uint32_t run = 0;
    std::uint32_t index = 0;
    quint64 start = 0, next = 0;
};

// A record line of the file as read before, leaving out those a source lists as gone. position is
// the record's place in the queue.
struct OldLine {
    std::size_t position = 0;
    bool inPlace = false; // its source's bytes are where they were
    quint64 start = 0;    // when in place: where the line starts
};

// Works in a fixed order: list both sides, match them, sort the rest into changed, removed and
// added, update the records, replace the sources, and only then signal, remove and append. The
// loaded records in `runs` are moved from, so they are used up afterwards.
template <class Leaf>
void refreshCategory(Objects& store, std::vector<std::vector<Leaf>>& runs,
                     const std::vector<LoadedRecords::RunPlace>& places, const FileSnapshot& file,
                     RefreshSummary& summary) {
    constexpr int k = CategoryTraits<Leaf>::index;
    const QByteArray& bytes = file.bytes;
    const FileEncoding encoding = lineEncodingOf(bytes);
    RecordQueue<Leaf>& queue = store.queue<Leaf>();
    summary.refreshed[k] = true;

    std::vector<NewLine> fresh;
    for (std::size_t r = 0; r < places.size(); ++r) {
        // The runs have to come in file order: the search for anchors below and the counting of
        // line feeds both need `fresh` ascending by start.
        const std::vector<LinePlace> lines =
            recordLinesOf(bytes, places[r].offset, places[r].length, encoding);
        for (std::size_t i = 0; i < lines.size(); ++i)
            fresh.push_back({std::uint32_t(r), std::uint32_t(i), lines[i].start, lines[i].next});
    }
    // Gives a reference, so that a record can be moved out. Each new line ends up either matched,
    // changed or added, and so is moved at most once.
    const auto freshRecord = [&](std::size_t j) -> Leaf& {
        return runs[fresh[j].run][fresh[j].index];
    };

    // The lines the records were read from, in the order of the file.
    std::vector<const LineSource*> sources;
    for (const auto& [first, source] : store.sources(k).all())
        sources.push_back(&source);
    // The matching needs old lines in file order, which need not be the order of their records in
    // the queue. The pointers lead into the store and are of no use once replaceAll has run.
    std::stable_sort(sources.begin(), sources.end(), [](const LineSource* a, const LineSource* b) {
        return a->offset < b->offset;
    });
    std::vector<OldLine> old;
    // Records whose lines a save dropped and an undo brought back since:
    // the next save was to put their lines back. The sources that knew
    // where go, so the save appends them instead.
    std::vector<std::size_t> toPutBack;
    for (const LineSource* s : sources) {
        for (std::size_t index : s->gone) {
            if (!store.isRemoved(k, s->firstPosition + index))
                toPutBack.push_back(s->firstPosition + index);
        }
    }
    for (const LineSource* s : sources) {
        bool inPlace = s->valid && s->offset + s->length <= quint64(bytes.size()) &&
                       lineSourceHash(bytes.constData() + s->offset, s->length) == s->hash;
        std::vector<LinePlace> lines;
        if (inPlace) {
            lines = recordLinesOf(bytes, s->offset, s->length, encoding);
            // Unchanged bytes are not enough: the lines must also map to the records. A source of
            // 5 records with 1 gone has to yield 4 lines, or no line can be told to belong to a
            // given record.
            inPlace = lines.size() + s->gone.size() == s->count;
        }
        std::size_t line = 0;
        for (std::size_t index = 0; index < s->count; ++index) {
            if (s->isGone(index))
                continue;
            old.push_back({s->firstPosition + index, inPlace, inPlace ? lines[line].start : 0});
            ++line;
        }
    }

    // The line a record was read from: as it stands, unless corrected here.
    const auto oldLine = [&](std::size_t i) {
        const std::size_t p = old[i].position;
        // A corrected record no longer reads like its line, so the kept original is used to find
        // that line again.
        if (const QByteArray* original = store.originalLine(k, p))
            return *original;
        return formatLine(queue[p]);
    };

    const FileIdentity before = store.fileIdentity(k);
    // Both identities have to be known to tell that the file was replaced. If one is missing, the
    // lines are matched by content as usual.
    bool anew = before.known() && file.identity.known() && !(before == file.identity);

    // Matched pairs (old, new), in order: first the lines still in place,
    // then between them by content.
    std::vector<std::pair<std::size_t, std::size_t>> matched;
    if (!anew) {
        std::vector<std::pair<std::size_t, std::size_t>> anchors;
        std::size_t lastNew = none;
        for (std::size_t i = 0; i < old.size(); ++i) {
            if (!old[i].inPlace)
                continue;
            const auto at = std::lower_bound(
                fresh.begin(), fresh.end(), old[i].start,
                [](const NewLine& line, quint64 start) { return line.start < start; });
            if (at == fresh.end() || at->start != old[i].start)
                continue;
            const auto j = std::size_t(at - fresh.begin());
            // A second record on one line (an earlier load's copy) is not
            // that line's.
            if (lastNew != none && j <= lastNew)
                continue;
            anchors.emplace_back(i, j);
            lastNew = j;
        }
        const auto oldKey = [&](std::size_t i) { return lineKey(oldLine(i)); };
        const auto matchBetween = [&](std::size_t i0, std::size_t i1, std::size_t j0,
                                      std::size_t j1) {
            // The ranges are half-open, and a side without lines leaves nothing to match.
            if (i0 >= i1 || j0 >= j1)
                return;
            std::vector<quint64> a, b;
            for (std::size_t i = i0; i < i1; ++i)
                a.push_back(oldKey(i));
            // The new side is formatted from its record too, so that both keys come from text in
            // the same form and not from raw bytes.
            for (std::size_t j = j0; j < j1; ++j)
                b.push_back(lineKey(formatLine(freshRecord(j))));
            for (const auto& [x, y] : commonLines(a, b))
                matched.emplace_back(i0 + x, j0 + y);
        };
        std::size_t i = 0, j = 0;
        for (const auto& [ai, aj] : anchors) {
            matchBetween(i, ai, j, aj);
            matched.emplace_back(ai, aj);
            i = ai + 1;
            j = aj + 1;
        }
        matchBetween(i, old.size(), j, fresh.size());
        // Without a single match the file is treated as another one, but only if there were old
        // lines to look for.
        anew = matched.empty() && !old.empty();
    }
    summary.readAnew[k] = anew;

    // What is left between two matched lines: pairs changed, old lines
    // removed, new ones added.
    std::vector<std::size_t> positionOfNew(fresh.size(), none);
    std::vector<std::pair<std::size_t, std::size_t>> changedPairs;
    std::vector<std::size_t> removedOld, addedNew;
    {
        std::size_t i = 0, j = 0;
        const auto gap = [&](std::size_t iEnd, std::size_t jEnd) {
            std::vector<std::pair<std::size_t, std::size_t>> pairs;
            // In a file read anew no pairs are made, so the whole old side counts as removed and
            // the whole new side as added.
            if (!anew && i < iEnd && j < jEnd) {
                std::vector<QByteArray> before, after;
                for (std::size_t x = i; x < iEnd; ++x)
                    before.push_back(oldLine(x));
                for (std::size_t y = j; y < jEnd; ++y)
                    after.push_back(formatLine(freshRecord(y)));
                pairs = pairChangedLines(before, after);
            }
            const std::size_t i0 = i, j0 = j;
            for (const auto& [x, y] : pairs) {
                for (; i < i0 + x; ++i)
                    removedOld.push_back(i);
                for (; j < j0 + y; ++j)
                    addedNew.push_back(j);
                changedPairs.emplace_back(i++, j++);
            }
            while (i < iEnd)
                removedOld.push_back(i++);
            while (j < jEnd)
                addedNew.push_back(j++);
        };
        for (const auto& [mi, mj] : matched) {
            gap(mi, mj);
            positionOfNew[mj] = old[mi].position;
            i = mi + 1;
            j = mj + 1;
        }
        gap(old.size(), fresh.size());
    }

    // A correction here not yet saved: a removal, or a record that differs
    // from the line it was read from (one undone and done again does not).
    const auto corrected = [&](std::size_t p) {
        if (store.isRemoved(k, p))
            return true;
        if (!store.isChanged(k, p))
            return false;
        // A changed record with no original line to compare counts as corrected, so the operator's
        // version is kept rather than overwritten.
        const QByteArray* original = store.originalLine(k, p);
        return !original || *original != formatLine(queue[p]);
    };
    std::vector<std::size_t> replaced;
    for (const auto& [i, j] : changedPairs) {
        const std::size_t p = old[i].position;
        positionOfNew[j] = p;
        if (corrected(p)) {
            // Changed there and here: the operator's version stays, the
            // file's is kept beside it.
            QByteArray theirs = formatLine(freshRecord(j));
            // The file's line becomes the original, so that a later refresh finds this record by
            // the line now in the file. It is stored before the next call moves `theirs` away.
            store.setOriginalLine(k, p, theirs);
            store.setConflict(k, p, {false, std::move(theirs), {}, {}});
            ++summary.conflicts[k];
        } else {
            // The record now equals its line in the file, so the marks and the original that
            // described a correction are dropped with it.
            queue.at(p) = std::move(freshRecord(j));
            store.clearConflict(k, p);
            store.setChanged(k, p, false);
            store.clearOriginalLine(k, p);
            replaced.push_back(p);
            ++summary.changed[k];
        }
    }
    std::vector<Leaf> appended;
    appended.reserve(addedNew.size());
    for (std::size_t j : addedNew) {
        // The position is worked out before the record is in the queue: with 10 records there, two
        // added lines get 10 and 11. The queue must therefore keep its size until appendLoadedRuns
        // adds them, in this order.
        positionOfNew[j] = queue.size() + appended.size();
        appended.push_back(std::move(freshRecord(j)));
    }
    summary.added[k] = appended.size();

    // The sources of the file as it is now: runs of lines whose records
    // follow one another in the queue.
    std::vector<LineSource> rebuilt;
    quint64 counted = 0;
    std::size_t lineFeeds = 0;
    std::size_t lastPosition = none;
    for (std::size_t j = 0; j < fresh.size(); ++j) {
        const std::size_t p = positionOfNew[j];
        // A source covers records at consecutive positions. Lines whose positions are 0, 1, 7, 2,
        // 3 make three sources: 0 to 1, 7 alone, and 2 to 3.
        if (rebuilt.empty() || lastPosition == none || p != lastPosition + 1) {
            LineSource s;
            s.firstPosition = p;
            s.offset = fresh[j].start;
            lineFeeds += lineFeedsIn(bytes, counted, s.offset, encoding);
            counted = s.offset;
            s.firstLine = 1 + lineFeeds;
            rebuilt.push_back(std::move(s));
        }
        LineSource& s = rebuilt.back();
        // Measured from the source's start to the end of its latest line, so whatever lies between
        // two of its record lines is covered too.
        s.length = fresh[j].next - s.offset;
        const std::vector<DoubtfulRecord>& doubtful = places[fresh[j].run].doubtful;
        const auto d = std::lower_bound(
            doubtful.begin(), doubtful.end(), fresh[j].index,
            [](const DoubtfulRecord& record, std::uint32_t index) { return record.index < index; });
        // The load numbered doubtful records within its run; here the number becomes the one
        // within the source, so the third line of a source gets 2. A record in conflict is left
        // out, as the queue holds the operator's version and not this line.
        if (d != doubtful.end() && d->index == fresh[j].index && !store.conflictAt(k, p)) {
            DoubtfulRecord moved = *d;
            moved.index = std::uint32_t(s.count);
            s.doubtful.push_back(moved);
        }
        ++s.count;
        lastPosition = p;
    }
    // The hash and the blank lines depend on the final length, so they wait until the sources are
    // complete.
    for (LineSource& s : rebuilt) {
        s.hash = lineSourceHash(bytes.constData() + s.offset, s.length);
        recordLinesOf(bytes, s.offset, s.length, encoding, &s.blankLines);
    }
    store.sources(k).replaceAll(rebuilt);
    for (std::size_t p : toPutBack) {
        store.setChanged(k, p, false);
        queue.repend(p);
    }

    // Signalled after the sources are replaced, so that a listener looking up a record's line
    // already finds the new places.
    for (std::size_t p : replaced)
        emit store.events().recordChanged(k, p);
    // Removed there: their records leave the list, unless corrected here.
    std::vector<std::size_t> gone;
    for (std::size_t i : removedOld) {
        const std::size_t p = old[i].position;
        // Asked before corrected(), which is true for a removed record as well and would turn a
        // removal made on both sides into a conflict.
        if (store.isRemoved(k, p)) {
            store.setChanged(k, p, false); // removed here too: nothing left to write
            store.clearConflict(k, p);
        } else if (corrected(p)) {
            store.setConflict(k, p, {true, {}, {}, {}});
            ++summary.conflicts[k];
        } else {
            gone.push_back(p);
        }
    }
    summary.removed[k] = gone.size();
    if (!gone.empty())
        store.removeRecords(k, gone);
    if (!appended.empty()) {
        // The added records go in as one run, which keeps the file's order and the positions given
        // to them above.
        std::vector<std::vector<Leaf>> run(1);
        run.front() = std::move(appended);
        store.appendLoadedRuns(run);
    }
    // The next refresh compares against this identity to tell whether the file was replaced.
    store.setFileIdentity(k, file.identity);
}

} // namespace

RefreshSummary appendOrRefresh(Objects& store, LoadedRecords&& records,
                               const std::array<FileSnapshot, CategoryCount>& snapshots,
                               const LoadSummary* loaded) {
    // What the load counted of each file's lines, up to the last it parsed,
    // decides the encoding of the lines a save appends.
    if (loaded) {
        // Has to come before the refresh, which empties records.places. The size is the furthest
        // end of a run: runs at 0 with length 100 and at 100 with length 50 give 150.
        for (int k = 0; k < CategoryCount; ++k) {
            const FileLoadSummary& file = loaded->files[k];
            EncodingTally tally;
            tally.known =
                file.encoding == FileEncoding::Utf8 || file.encoding == FileEncoding::Windows1251;
            for (const LoadedRecords::RunPlace& place : records.places[k])
                tally.size = std::max(tally.size, place.offset + place.length);
            tally.windows1251 = file.windows1251Lines > 0;
            // A file read as UTF-8 holds UTF-8 lines, or plain ASCII only.
            tally.utf8 = file.encoding == FileEncoding::Utf8 && file.records > 0;
            store.setEncodingTally(k, tally);
        }
    }
    // Every snapshot is checked before any category changes.
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        if (!snapshots[k].taken)
            return;
        std::vector<std::size_t> runSizes;
        for (const auto& run : records.runs<Leaf>())
            runSizes.push_back(run.size());
        checkSnapshot(snapshots[k], records.places[k], runSizes);
    });
    RefreshSummary summary;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        if (!snapshots[k].taken) {
            // Read the first time: the file the records come from.
            if (store.sources(k).empty())
                store.setFileIdentity(k, snapshots[k].identity);
            return;
        }
        // Records and places are taken out and cleared, so that appendLoaded below finds nothing
        // of this category and does not list its lines twice.
        std::vector<std::vector<Leaf>> runs = std::move(records.runs<Leaf>());
        records.runs<Leaf>().clear();
        const std::vector<LoadedRecords::RunPlace> places = std::move(records.places[k]);
        records.places[k].clear();
        records.knownStillThere[k].clear();
        refreshCategory<Leaf>(store, runs, places, snapshots[k], summary);
    });
    appendLoaded(store, std::move(records));
    // Comes last, when refreshed and newly appended categories are both in place.
    store.announceChanges();
    return summary;
}

void refreshChangedFiles(Objects& store, const CategoryFileNames& fileNames) {
    std::array<bool, CategoryCount> due{};
    bool any = false;
    for (int k = 0; k < CategoryCount; ++k) {
        // A file the save writes to: its lines as they are now, so that
        // the window lists them after the save.
        due[k] = !store.sources(k).empty() &&
                 (!store.changedPositions(k).empty() || store.pendingCount(k) > 0);
        any = any || due[k];
    }
    if (!any)
        return;
    // A file that cannot be read throws here, before the store has been touched.
    std::array<FileSnapshot, CategoryCount> snapshots = takeSnapshots(fileNames, due);
    std::array<QByteArray, CategoryCount> contents;
    for (int k = 0; k < CategoryCount; ++k) {
        // Lines only appended since, or none changed: the save finds every
        // line where it was.
        if (snapshots[k].taken && sourcesInPlace(store, k, snapshots[k].bytes)) {
            // No longer taken and without bytes, the category gives the parser empty contents and
            // skips the refresh.
            snapshots[k].taken = false;
            snapshots[k].bytes.clear();
        }
        // The parser gets the very bytes of the snapshot, so the check in appendOrRefresh compares
        // like with like and a write to the file in between does not matter.
        contents[k] = snapshots[k].bytes;
    }
    LoadResult parsed = parseCategoryContents(std::move(contents), fileNames);
    // Only the refreshed files were read: what is known of the others stays.
    std::array<EncodingTally, CategoryCount> kept;
    // Saved first because appendOrRefresh sets a tally for every category, including those parsed
    // from empty contents; the loop at the end puts these back.
    for (int k = 0; k < CategoryCount; ++k)
        kept[k] = store.encodingTally(k);
    appendOrRefresh(store, std::move(parsed.records), snapshots, &parsed.summary);
    for (int k = 0; k < CategoryCount; ++k) {
        if (!snapshots[k].taken)
            store.setEncodingTally(k, kept[k]);
    }
}
