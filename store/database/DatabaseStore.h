#pragma once

#include "Objects.h"
#include "PgConnection.h"
#include "RecordKeys.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A row of a category table as the server holds it now.
template <class Leaf> struct ServerRow {
    std::int64_t id = 0;
    std::int32_t version = 0;
    bool deleted = false;
    QString changedBy, changedAt; // «kassa2», «12:03»
    Leaf record;
};

// A correction or removal that the save left pending because another
// workstation changed or removed the record meanwhile.
struct SaveConflict {
    int category = 0;
    std::size_t position = 0;
    bool removal = false;           // this window removed the record
    bool goneOnServer = false;      // the row is removed (or deleted) on the server
    QString changedBy, changedAt;   // who changed it there last, and when
    std::int32_t serverVersion = 0; // the row's version there now; 0 when deleted outright
    QByteArray theirs;              // the server's record, as formatLine makes it
    bool waiting = false;           // found before, and not answered yet
    // What the window words of it (messages::serverChangeText).
    RecordConflictNote note() const {
        return {category, position, goneOnServer, changedBy, changedAt};
    }
};

struct DatabaseSaveReport {
    std::array<std::size_t, CategoryCount> inserted{}, corrected{}, removed{};
    // Pending records whose rows an earlier save had written already (its
    // end was not heard): saved now, without a second row.
    std::array<std::size_t, CategoryCount> alreadySaved{};
    // The conflicts this save found and those still waiting for the
    // operator's answer, all left pending.
    std::vector<SaveConflict> conflicts;
};

// What the server's rows did to the store: records appended, replaced by
// the server's, removed there, and the records changed both here and there.
struct ServerRowsApplied {
    std::array<std::size_t, CategoryCount> added{}, changed{}, removed{};
    std::vector<SaveConflict> conflicts;
};

// What a load or refresh read from the server off the store's thread, and a
// save's statements and answers (DatabaseStore.cpp).
struct TablesRead;
struct WorkControl;
struct DatabaseSavePlan;
struct CategoryPlan;

struct DatabaseLoadOptions {
    // Connections that read the tables at once, over one exported snapshot;
    // 0: as many as pay for the tables' size (up to four).
    int connections = 0;
};

// The store's records in a PostgreSQL database: the load reads the six
// tables into the category store and the save writes what changed there,
// as the files' load and save do with the category files. Beside each
// record's queue position it keeps the row's id and version (RecordKeys):
// a correction or removal is written only where the row still has the
// version this store knows, so that nothing another workstation saved is
// overwritten unseen.
//
// The load and the save come in steps, as the window's jobs run them: the
// steps that take the store run on the store's thread, the others (read…,
// runSave) on any one other thread, never two at once, and touch no store.
// load, refresh and save are the steps run one after the other.
//
// Each conflict found (a record changed both here and there) is also put
// to the store as a LineConflict, with who changed the row there and when,
// and the row's version there is kept beside it: once the operator has
// answered (the store's conflict cleared), the next save plans from that
// version, so that «Оставить мою» overwrites what the operator saw and
// «Взять с сервера» or «Согласиться с удалением» leave the record as the
// server has it. «Восстановить» (the record pending again) brings its
// removed row back rather than adding another.
class DatabaseStore {
public:
    // `conninfo` without its password (ConnectionString.h); `password`, when
    // given, is used for this store's connections and shown nowhere.
    explicit DatabaseStore(std::string conninfo, std::string password = {});
    ~DatabaseStore();
    DatabaseStore(const DatabaseStore&) = delete;
    DatabaseStore& operator=(const DatabaseStore&) = delete;

    // Reads every record not removed into `store`, which must hold no
    // records of the database yet: a later call brings the store to the
    // server's state instead (refresh). Throws DatabaseError.
    void load(Objects& store, const DatabaseLoadOptions& options = {});
    // Brings the store to the server's state: rows changed or removed
    // elsewhere replace or remove their records, new rows are appended,
    // records changed here and not yet saved are left alone and returned as
    // conflicts (the next save will be refused for them).
    std::vector<SaveConflict> refresh(Objects& store);

    // Writes the store's changes in one transaction: pending records
    // inserted, corrections and removals (tombstones) version-checked. The
    // changes that do not conflict are committed together; a correction
    // or removal whose row changed or went meanwhile stays pending and is
    // reported. After a failure (the connection lost, a refused value)
    // nothing is written and everything stays pending; the next save
    // connects again. Throws DatabaseError.
    DatabaseSaveReport save(Objects& store);

    // Applies rows read from the server (ChangeListener) to the store, as
    // refresh does; returns the records changed here that changed there too.
    template <class Leaf>
    std::vector<SaveConflict> applyServerRows(Objects& store, std::vector<ServerRow<Leaf>>& rows,
                                              ServerRowsApplied* applied = nullptr);

    // The load and refresh in steps. Whether the next read is a refresh
    // (the store holds the database's records already).
    bool loaded() const { return loaded_; }
    // Off the store's thread: reads every row not removed (a load) or every
    // row (a refresh) from one snapshot, reporting each table read to
    // `control` (when given). Throws DatabaseError, or WorkCancelled once
    // the control says stop.
    std::shared_ptr<TablesRead> readTables(bool refresh, const DatabaseLoadOptions& options = {},
                                           const WorkControl* control = nullptr);
    // Off the store's thread: the rows that transaction `from` and later
    // ones wrote (catchUpFrom(), taken on the store's thread), for a
    // refresh.
    std::shared_ptr<TablesRead> readChanges(long long from);
    // Where the next catch-up starts: the oldest transaction that was still
    // running when the rows this store has applied were last read whole.
    // Every older one had ended, and what it wrote was read then. Change
    // numbers cannot tell this: they are taken before the commit, so a
    // transaction with a lower one may commit after a higher one was read.
    long long catchUpFrom() const { return catchUpFrom_; }
    // On the store's thread: brings what was read into the store.
    ServerRowsApplied applyTables(Objects& store, TablesRead& read);

    // The save in steps: the plan from the store, on its thread; the
    // transaction, off it; the server's answers applied, on it again.
    std::shared_ptr<DatabaseSavePlan> planSave(const Objects& store);
    // Whether the plan writes anything at all.
    static bool writesNothing(const DatabaseSavePlan& plan);
    // `whenCommitted`, called once the transaction is committed, gets the
    // pending records of each category that the save took (those removed
    // before they were written included), as SaveOptions::whenDurable.
    void runSave(DatabaseSavePlan& plan,
                 const std::function<void(const std::array<std::size_t, CategoryCount>&)>&
                     whenCommitted = {});
    DatabaseSaveReport finishSave(Objects& store, DatabaseSavePlan& plan);

    const RecordKeys& keys(int category) const { return keys_[std::size_t(category)]; }
    PgConnection& connection();

private:
    // The keys of the rows at positions `first` on, taken as they are.
    void appendKeys(int category, std::size_t first, std::vector<std::int64_t>&& ids,
                    std::vector<std::int32_t>&& versions);
    void addKnownRows(Objects& store, int category, std::size_t first, std::size_t count);
    void markTombstone(Objects& store, int category, std::size_t position, bool tombstone);
    // The inserted records take their rows' ids and versions.
    void settleInserts(Objects& store, int category, const CategoryPlan& plan,
                       const std::vector<PgResult>& results, DatabaseSaveReport& report);
    // Puts a conflict to the store and keeps the row's version there.
    void noteConflict(Objects& store, const SaveConflict& conflict);
    // The conflicts the operator answered: their records take the server's
    // version.
    void adoptAnsweredConflicts(const Objects& store);

    std::string conninfo_, password_;
    std::unique_ptr<PgConnection> connection_;
    std::array<RecordKeys, CategoryCount> keys_;
    bool loaded_ = false;
    long long catchUpFrom_ = 0;
    // By category: the conflicts put to the store, by position, with the
    // row's version on the server.
    std::array<std::map<std::size_t, std::int32_t>, CategoryCount> conflictVersions_;
};
