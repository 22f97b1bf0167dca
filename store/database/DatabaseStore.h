#pragma once

#include "Objects.h"
#include "PgConnection.h"
#include "RecordKeys.h"

#include <QString>
#include <array>
#include <cstdint>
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
    bool removal = false;         // this window removed the record
    bool goneOnServer = false;    // the row is removed (or deleted) on the server
    QString changedBy, changedAt; // who changed it there last, and when
    // «Запись изменена на другом рабочем месте (kassa2, 12:03)».
    QString describe() const;
};

struct DatabaseSaveReport {
    std::array<std::size_t, CategoryCount> inserted{}, corrected{}, removed{};
    std::vector<SaveConflict> conflicts;
};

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
// Not thread-safe: one thread uses it at a time, and the store only on
// the thread that owns it.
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
    std::vector<SaveConflict> applyServerRows(Objects& store, std::vector<ServerRow<Leaf>>& rows);

    const RecordKeys& keys(int category) const { return keys_[std::size_t(category)]; }
    QString describe();
    PgConnection& connection();

private:
    void addKnownRows(Objects& store, int category, std::size_t first, std::size_t count);
    void markTombstone(Objects& store, int category, std::size_t position, bool tombstone);

    std::string conninfo_, password_;
    std::unique_ptr<PgConnection> connection_;
    std::array<RecordKeys, CategoryCount> keys_;
    bool loaded_ = false;
};
