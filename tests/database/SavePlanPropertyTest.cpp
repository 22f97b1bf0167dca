// The save's plan against a plain model: random adds, edits, removals,
// restores after a save, saves and loads of one store, while another
// connection changes, removes and adds rows in between. After every save
// the server must hold exactly what the model says, and the save must have
// reported exactly the model's conflicts; after every load the store must
// show the model's records.

#include "DatabaseFixture.h"
#include "DatabaseStore.h"
#include "TextBridge.h"

#include <map>
#include <random>
#include <set>

namespace {

// One delivery row as the server should hold it. The defaulted comparison lets a save be checked
// by comparing two whole maps, and version starts at 1 because a freshly inserted row does.
struct ServerModel {
    int cost = 0;
    bool deleted = false;
    int version = 1;
    bool operator==(const ServerModel&) const = default;
};

// What the store holds at one queue position, as the model sees it.
struct LocalModel {
    std::int64_t id = 0; // 0: added, not saved
    int cost = 0;
    bool removed = false;
    bool dirty = false;        // a correction or removal not yet saved
    bool removalSaved = false; // its row is a tombstone of this store's save
    // The row version this store last loaded or wrote. A save may write a dirty record only while
    // the server still has this version: seen 1, then an edit by the other connection makes it 2,
    // and the save must report a conflict.
    int seenVersion = 0;
};

// The parameter seeds the random generator, so each instance walks its own fixed sequence of
// steps.
class SavePlanProperty : public DatabaseTest, public ::testing::WithParamInterface<unsigned> {
protected:
    static void SetUpTestSuite() { textbridge::fixNarrowCodePage("UTF-8"); }

    // Only the cost differs between records, which lets a row be recognised by its cost alone.
    static Delivery record(int cost) { return Delivery(cost, 1, "c", "n", "m", 0, 0, 0, 0); }

    // Reads tombstones as well as live rows, because a removal only sets the deleted flag and the
    // model keeps such rows too. PostgreSQL sends a boolean as the text "t" or "f".
    std::map<std::int64_t, ServerModel> serverNow() {
        std::map<std::int64_t, ServerModel> rows;
        const PgResult all = connection().query("SELECT id, cost, deleted, version FROM delivery");
        for (int r = 0; r < all.rows(); ++r)
            rows[all.integer(r, 0)] = {int(all.integer(r, 1)), all.value(r, 2) == "t",
                                       int(all.integer(r, 3))};
        return rows;
    }
    // Gives -1 both when no row has the cost and when several do, so a record that was lost and
    // one that was inserted twice fail the same check after a save.
    std::int64_t idOfCost(int cost) {
        const PgResult row =
            connection().query("SELECT id FROM delivery WHERE cost = $1", {std::to_string(cost)});
        return row.rows() == 1 ? row.integer(0, 0) : -1;
    }
};

// Each step applies one action to the store or the server and the same action to the model: server
// mirrors the table by id, local mirrors the store by queue position. Position p in local must
// therefore stay position p in the store, which is why removed records are kept and never erased.
TEST_P(SavePlanProperty, TheServerAndTheStoreFollowThePlainModel) {
    std::mt19937 random(GetParam());
    const auto chance = [&](int percent) { return int(random() % 100) < percent; };
    // Every add and edit, on either side, takes a fresh cost, so no two rows share one and
    // idOfCost can find a row by it.
    int nextCost = 1;
    std::map<std::int64_t, ServerModel> server;
    std::vector<LocalModel> local;
    Objects store;
    DatabaseStore db(conninfo_);
    db.load(store);

    // Chooses at random among the positions whose model record fits, or returns -1 when none does;
    // the step is then skipped. The signed result leaves room for that -1.
    const auto pick = [&](auto&& suits) -> long long {
        std::vector<std::size_t> fitting;
        for (std::size_t p = 0; p < local.size(); ++p)
            if (suits(local[p]))
                fitting.push_back(p);
        return fitting.empty() ? -1 : (long long)fitting[random() % fitting.size()];
    };

    for (int step = 0; step < 120; ++step) {
        // Of the eight values, 0 to 4 are one change each, 5 and 6 both save, and 7 loads, so a
        // save comes about twice as often as any other action.
        const int action = int(random() % 8);
        if (action == 0) { // add
            // The model must take nextCost before the next line advances it, or the two sides
            // would hold different costs.
            local.push_back({0, nextCost, false, false, false, 0});
            store.pushPending(record(nextCost++));
        } else if (action == 1) { // edit
            const long long p = pick([](const LocalModel& m) { return !m.removed; });
            if (p < 0)
                continue;
            local[std::size_t(p)].cost = nextCost;
            // An unsaved record does not become dirty: it has no row to correct and will be
            // inserted with its latest cost.
            local[std::size_t(p)].dirty = local[std::size_t(p)].id != 0;
            store.replaceRecord(std::size_t(p), record(nextCost++));
        } else if (action == 2) { // remove
            const long long p = pick([](const LocalModel& m) { return !m.removed; });
            if (p < 0)
                continue;
            // Removing again a record whose row is this store's tombstone
            // (restored and not yet saved) leaves nothing to write.
            LocalModel& m = local[std::size_t(p)];
            m.removed = true;
            // A record never saved has no row to mark. For one saved, removed, saved again and
            // restored, removalSaved is still true, so removing it once more cancels the pending
            // restore and dirty becomes false.
            m.dirty = m.id != 0 && !m.removalSaved;
            store.removeRecords(0, {std::size_t(p)});
        } else if (action == 3) { // undo of a removal after its save
            const long long p =
                pick([](const LocalModel& m) { return m.removed && m.removalSaved && !m.dirty; });
            if (p < 0)
                continue;
            local[std::size_t(p)].removed = false;
            // The row is still a tombstone on the server, so the undo itself has to be written by
            // the next save.
            local[std::size_t(p)].dirty = true;
            store.restoreRecords(0, {std::size_t(p)});
        } else if (action == 4) { // another connection changes the server
            std::vector<std::int64_t> live;
            for (const auto& [id, row] : server)
                if (!row.deleted)
                    live.push_back(id);
            // Without a live row there is nothing to change, so a row is added; otherwise that
            // happens in about 30 steps of 100.
            if (live.empty() || chance(30)) {
                connection().query("INSERT INTO delivery (cost) VALUES ($1)",
                                   {std::to_string(nextCost)});
                server[idOfCost(nextCost)] = {nextCost, false, 1};
                ++nextCost;
                continue;
            }
            const std::int64_t id = live[random() % live.size()];
            ServerModel& row = server[id];
            // The server raises the version on each update, and the model follows. The local
            // seenVersion is left behind on purpose: that gap is what makes a later save of the
            // same record a conflict.
            ++row.version;
            if (chance(30)) {
                row.deleted = true;
                connection().query("UPDATE delivery SET deleted = true WHERE id = $1",
                                   {std::to_string(id)});
            } else {
                row.cost = nextCost++;
                connection().query("UPDATE delivery SET cost = $1 WHERE id = $2",
                                   {std::to_string(row.cost), std::to_string(id)});
            }
        } else if (action <= 6) { // save
            // The expected outcome is worked out before the real save, and the model's server rows
            // are changed as the save should change them.
            std::set<std::size_t> expectedConflicts;
            for (std::size_t p = 0; p < local.size(); ++p) {
                LocalModel& m = local[p];
                if (m.id == 0) {
                    if (m.removed)
                        continue; // never written
                    // Marks the record as waiting for the id that the server will give it; the
                    // loop after the save replaces every -1.
                    m.id = -1;    // found by its cost below
                    continue;
                }
                if (!m.dirty)
                    continue;
                ServerModel& row = server[m.id];
                // A refused record stays dirty with its old seenVersion, so as long as it is dirty
                // each further save must refuse it again.
                if (row.version != m.seenVersion) {
                    expectedConflicts.insert(p);
                    continue;
                }
                ++row.version;
                row.deleted = m.removed;
                // A removal writes only the flag. If the record was edited and then removed before
                // the save, the server keeps the earlier cost.
                if (!m.removed)
                    row.cost = m.cost;
                // The store must learn the version its own write produced. With seen 1 the row
                // becomes 2, and without this update the next edit would count as a conflict with
                // itself.
                m.seenVersion = row.version;
                m.dirty = false;
                m.removalSaved = m.removed;
            }
            const DatabaseSaveReport report = db.save(store);
            std::set<std::size_t> conflicts;
            for (const SaveConflict& c : report.conflicts)
                conflicts.insert(c.position);
            ASSERT_EQ(conflicts, expectedConflicts) << "step " << step;
            // New rows enter the model only now, since their ids come from the server; this must
            // precede the comparison of the whole table.
            for (LocalModel& m : local) {
                if (m.id != -1)
                    continue;
                m.id = idOfCost(m.cost);
                ASSERT_GT(m.id, 0) << "an added record was not written once, step " << step;
                m.seenVersion = 1;
                server[m.id] = {m.cost, false, 1};
            }
            // Comparing all rows also catches writes to records that had no change and versions
            // raised twice.
            ASSERT_EQ(serverNow(), server) << "step " << step;
        } else { // load again: the store takes the server's state
            // Ids of dirty and removed records count as known too, so that their rows are not
            // appended a second time below.
            std::set<std::int64_t> known;
            for (LocalModel& m : local) {
                if (m.id > 0)
                    known.insert(m.id);
                // Pending work survives a load: unsaved additions and dirty records keep their
                // values and the version they were based on.
                if (m.id <= 0 || m.dirty)
                    continue;
                const ServerModel& row = server[m.id];
                m.cost = row.deleted ? m.cost : row.cost;
                m.removed = row.deleted;
                // A removal made by the other connection counts as saved as well, so after a load
                // the undo action may pick it.
                m.removalSaved = row.deleted;
                m.seenVersion = row.version;
            }
            // Rows first seen now go to the end in id order, the order of the map, and the store
            // has to append them the same way. Tombstones it has never shown are left out.
            for (const auto& [id, row] : server)
                if (!known.count(id) && !row.deleted)
                    local.push_back({id, row.cost, false, false, false, row.version});
            db.load(store);
            // Removed records keep their place in the queue, so both sizes include them.
            ASSERT_EQ(store.size(0), local.size()) << "step " << step;
            for (std::size_t p = 0; p < local.size(); ++p) {
                ASSERT_EQ(store.isRemoved(0, p), local[p].removed)
                    << "step " << step << " at " << p;
                if (!local[p].removed) {
                    ASSERT_EQ(store.deliv[p].cost, local[p].cost) << "step " << step << " at " << p;
                }
            }
        }
    }
}

// The upper bound is excluded, so the seeds are 1 to 6. A seed always replays the same steps, and
// the test's name tells which one failed.
INSTANTIATE_TEST_SUITE_P(Seeds, SavePlanProperty, ::testing::Range(1u, 7u),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

} // namespace
