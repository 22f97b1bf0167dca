#pragma once

#include "Categories.h"
#include "CategoryLine.h"
#include "FileText.h"
#include "LineSources.h"
#include "Matrix.h"
#include "RecordQueue.h"
#include "StoreEvents.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// The category store: one queue per category, in category-index order, and
// the prototype grid. The program keeps one for the whole run (processStore);
// tests make their own.
//
// The commands change records through the operations below (appendLoadedRuns,
// pushPending, markSaved), which tell events() what they did; a view that
// shows the store listens there. Appending to a queue directly works too,
// but tells nobody: a model takes such records in at its next sort or
// filter, or when the next notified append comes.
// A line of the file that another program or window changed or removed
// while the record this window read from it has a correction not yet
// saved: the save leaves the record until the operator decides.
struct LineConflict {
    bool removedThere = false;
    QByteArray theirs; // the file's line, as formatLine makes it; empty when removed
    // On a database: the role that changed the row there last, and when («12:03»).
    QString changedBy, changedAt;
};

// Which file a category's records were read from, so that a file put in
// place of it is known as another.
struct FileIdentity {
    quint64 device = 0, inode = 0;
    bool known() const { return inode != 0; }
    bool operator==(const FileIdentity&) const = default;
};

// What a load or a save counted of a category file's lines without a
// byte-order mark: up to `size` bytes, whether a line with non-ASCII bytes
// read as UTF-8, and whether one read as Windows-1251.
struct EncodingTally {
    bool known = false;
    quint64 size = 0;
    bool utf8 = false, windows1251 = false;
    // The encoding new lines take: Windows-1251 only for a file whose
    // non-ASCII lines are Windows-1251 throughout.
    FileEncoding encoding() const {
        return windows1251 && !utf8 ? FileEncoding::Windows1251 : FileEncoding::Utf8;
    }
};

class Objects {
public:
    RecordQueue<Delivery> deliv;
    RecordQueue<NotDelivery> notdeliv;
    RecordQueue<Discount> disc;
    RecordQueue<Gift> gif;
    RecordQueue<Util> uti;
    RecordQueue<Repair> rep;
    TempMatrix<Interface*> Matrix;

    template <class Leaf> RecordQueue<Leaf>& queue();
    template <class Leaf> const RecordQueue<Leaf>& queue() const {
        return const_cast<Objects*>(this)->queue<Leaf>();
    }

    // Calls f(queue) with the typed queue of category `index`.
    template <class F> decltype(auto) withQueue(int index, F&& f) {
        return visitCategory(index, [&]<class Leaf>(std::type_identity<Leaf>) -> decltype(auto) {
            return f(queue<Leaf>());
        });
    }
    template <class F> decltype(auto) withQueue(int index, F&& f) const {
        return visitCategory(index, [&]<class Leaf>(std::type_identity<Leaf>) -> decltype(auto) {
            return f(queue<Leaf>());
        });
    }

    std::size_t size(int index) const;
    // Added records that the next save appends: not yet written, not removed.
    std::size_t pendingCount(int index) const;
    std::size_t pendingCount() const; // over all categories
    // What the next save writes, over all categories: the pending records
    // and the records changed, removed or brought back since their file
    // was last read or written.
    std::size_t changeCount() const;

    // Appends the runs a load read from the category file, in order, and
    // empties `runs`; one notification for all of them.
    template <class Leaf> void appendLoadedRuns(std::vector<std::vector<Leaf>>& runs);
    // Appends a new record, to be written by the next save. `key` names it
    // while it is pending (entryKey); a record brought back from a recovery
    // file comes with the key it had.
    template <class Leaf> void pushPending(const Leaf& record, const QUuid& key);
    template <class Leaf> void pushPending(const Leaf& record) {
        pushPending(record, QUuid::createUuid());
    }
    // The key of a pending record, made when it was added, so that a save
    // repeated after a crash between a database's commit and the recovery
    // file's update finds the rows the first one wrote instead of adding
    // them again; null when the record has none. Kept only while the record
    // is pending.
    QUuid entryKey(int index, std::size_t position) const;
    // The first `count` pending records of category `index` are in its file.
    void markSaved(int index, std::size_t count);

    // Corrections. Each applies to every copy of the record (a line loaded
    // twice shows as two records that are one for an edit), tells events()
    // what it did, and returns the positions it touched.
    //
    // Replaces the record at `position` and its copies.
    template <class Leaf>
    std::vector<std::size_t> replaceRecord(std::size_t position, const Leaf& record);
    // Removes records: they stay at their positions, no longer listed, so
    // that restoring one brings it back at its place. A removed record that
    // came from the file has its line dropped by the next save; a removed
    // pending record is not written.
    std::vector<std::size_t> removeRecords(int index, const std::vector<std::size_t>& positions);
    std::vector<std::size_t> restoreRecords(int index, const std::vector<std::size_t>& positions);
    bool isRemoved(int index, std::size_t position) const;
    std::size_t removedCount(int index) const { return edits_[index].removedCount; }
    // The record's line in its file is to be rewritten (changed, dropped or
    // put back) by the next save.
    bool isChanged(int index, std::size_t position) const;
    void setChanged(int index, std::size_t position, bool changed);
    // The record was added and is not in its file yet.
    bool isAdded(int index, std::size_t position) const;
    // Positions whose lines the next save rewrites, in order.
    const std::set<std::size_t>& changedPositions(int index) const { return edits_[index].changed; }
    // The line a loaded record was read from, as formatLine makes it, for a
    // record corrected since (the queue holds the correction); null when
    // the record is as its line has it.
    const QByteArray* originalLine(int index, std::size_t position) const;
    void setOriginalLine(int index, std::size_t position, QByteArray line);
    void clearOriginalLine(int index, std::size_t position) {
        edits_[index].originals.erase(position);
    }
    // Lines changed or removed elsewhere under a correction of this window.
    const std::map<std::size_t, LineConflict>& conflicts(int index) const {
        return edits_[index].conflicts;
    }
    const LineConflict* conflictAt(int index, std::size_t position) const;
    void setConflict(int index, std::size_t position, LineConflict conflict);
    void clearConflict(int index, std::size_t position);
    std::size_t conflictCount() const;
    FileIdentity fileIdentity(int index) const { return edits_[index].identity; }
    const EncodingTally& encodingTally(int index) const { return edits_[index].tally; }
    void setEncodingTally(int index, const EncodingTally& tally) { edits_[index].tally = tally; }
    void setFileIdentity(int index, FileIdentity identity) { edits_[index].identity = identity; }
    // Where the category's records lie in its file.
    LineSources& sources(int index) { return edits_[index].sources; }
    const LineSources& sources(int index) const { return edits_[index].sources; }
    // Counts the saves that wrote a category file: a correction undone
    // after a save becomes a change of its own.
    unsigned saveGeneration() const { return saveGeneration_; }
    void countSave() { ++saveGeneration_; }
    // Tells those listening that the change count may have moved.
    void announceChanges();

    // Where the store tells what changed. Listening changes no record, so a
    // view that holds the store read-only may connect to it.
    StoreEvents& events() const { return listeners_.events; }

private:
    struct CategoryEdits {
        std::vector<bool> removed; // by position, grown on demand
        std::size_t removedCount = 0;
        std::size_t removedPending =
            0; // removed records that are still in the queue's pending list
        std::set<std::size_t> changed;
        LineSources sources;
        std::map<std::size_t, QByteArray> originals;
        std::map<std::size_t, LineConflict> conflicts;
        std::map<std::size_t, QUuid> entryKeys; // of pending records
        FileIdentity identity;
        EncodingTally tally;
    };
    std::array<CategoryEdits, CategoryCount> edits_;
    unsigned saveGeneration_ = 0;

    // A store copied or moved is another store: those listening stay with
    // the one they connected to, and the new one starts with none.
    struct Listeners {
        mutable StoreEvents events;
        Listeners() = default;
        Listeners(const Listeners& /*other*/) {}
        Listeners& operator=(const Listeners& /*other*/) { return *this; }
        ~Listeners() = default;
    };
    Listeners listeners_;
};

// The queue members by category index. The members keep the names they
// have always had; this is the one place that pairs them with the
// categories, and its type must be one queue of each leaf of
// CategoryLeaves in its order, so a member left out, added or swapped here
// does not compile.
inline constexpr std::tuple objectsQueues{&Objects::deliv, &Objects::notdeliv, &Objects::disc,
                                          &Objects::gif,   &Objects::uti,      &Objects::rep};
template <class Leaf> using ObjectsQueueMember = RecordQueue<Leaf> Objects::*;
static_assert(
    std::is_same_v<std::remove_const_t<decltype(objectsQueues)>, PerCategory<ObjectsQueueMember>>,
    "objectsQueues must list one queue per category, in category-index order");

template <class Leaf> RecordQueue<Leaf>& Objects::queue() {
    return this->*std::get<categoryIndex<Leaf>>(objectsQueues);
}

template <class Leaf> void Objects::appendLoadedRuns(std::vector<std::vector<Leaf>>& runs) {
    RecordQueue<Leaf>& q = queue<Leaf>();
    const std::size_t first = q.size();
    for (std::vector<Leaf>& run : runs)
        q.pushRun(std::move(run));
    runs.clear();
    if (q.size() > first)
        emit events().recordsAppended(CategoryTraits<Leaf>::index, first, q.size() - first);
}

template <class Leaf> void Objects::pushPending(const Leaf& record, const QUuid& key) {
    RecordQueue<Leaf>& q = queue<Leaf>();
    q.pushPending(record);
    if (!key.isNull())
        edits_[CategoryTraits<Leaf>::index].entryKeys[q.size() - 1] = key;
    emit events().recordsAppended(CategoryTraits<Leaf>::index, q.size() - 1, 1);
    announceChanges();
}

template <class Leaf>
std::vector<std::size_t> Objects::replaceRecord(std::size_t position, const Leaf& record) {
    constexpr int k = CategoryTraits<Leaf>::index;
    std::vector<std::size_t> copies = edits_[k].sources.copiesOf(position);
    RecordQueue<Leaf>& q = queue<Leaf>();
    for (std::size_t p : copies) {
        if (edits_[k].sources.find(p)) {
            // The line as read is kept beside its first correction, so that
            // a refresh can tell whether another window changed it since.
            edits_[k].originals.try_emplace(p, formatLine(q[p]));
            edits_[k].changed.insert(p);
        }
        q.at(p) = record;
    }
    for (std::size_t p : copies)
        emit events().recordChanged(k, p);
    announceChanges();
    return copies;
}

// The store of this process, constructed before main and destroyed after it.
Objects& processStore();
