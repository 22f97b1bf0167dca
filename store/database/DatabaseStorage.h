#pragma once

#include "DatabaseStore.h"
#include "RecordStorage.h"

#include <memory>
#include <mutex>
#include <string>

// The records in a PostgreSQL database, behind the same interface as the
// category files (RecordStorage): the window loads, saves and answers
// conflicts as it does for files.
//
// The reads and the transaction run on the task's worker over the store's
// own connection; the plan and the answers on the store's thread. A save
// reads the rows changed elsewhere since the last it saw before it writes
// (unless a change listener keeps the store current), and applies them with
// its own answers, so that the refresh before a save needs no round trip on
// the store's thread: refreshBeforeSave does nothing. Conflicts found there are put to the store as
// the files' are (Objects::conflicts, each LineConflict with who changed the row and when), and
// asked about before the next save; the save that found them throws SaveError naming them, having
// written everything else.
class DatabaseStorage final : public RecordStorage {
public:
    // `conninfo` without a password (ConnectionString.h); `password`, when
    // given, is used for this run's connections only.
    explicit DatabaseStorage(std::string conninfo, std::string password = {});

    const std::string& conninfo() const { return conninfo_; }
    // For this run's other connections (an import, an export); shown nowhere.
    const std::string& password() const { return password_; }
    DatabaseStore& database() { return *database_; }

    StoragePlace place() const override;
    // The tables are made by --create-schema, never by a load: a database
    // without them fails to load with a message that says so.
    QStringList missingSources() const override { return {}; }
    void createSources() override {}
    std::unique_ptr<LoadTask> beginLoad(const Objects& store) override;
    void refreshBeforeSave(Objects& store) override;
    ConflictSource conflictSource() const override;
    std::unique_ptr<SaveTask> beginSave(const Objects& store, const SaveOptions& options) override;
    // A database leaves no journals behind: nothing to settle.
    std::unique_ptr<SettleTask> beginSettle() override;

    // Whether a change listener keeps the store current (LiveChanges): then
    // a save does not read what changed first, and costs its one round trip;
    // the version check still finds what came in between.
    void setFollowed(bool followed) { followed_ = followed; }
    bool followed() const { return followed_; }

    // What a task's worker learnt of the server once connected: the
    // database's name, server and role as the server has them, for place().
    void noteConnected(const PgConnection& connection);

private:
    std::string conninfo_, password_;
    std::unique_ptr<DatabaseStore> database_;
    bool followed_ = false;
    mutable std::mutex placeMutex_;
    StoragePlace connectedPlace_;
};

// The place a connection string names before a connection says more: its
// dbname, host and user, or libpq's defaults for them.
StoragePlace placeOfConnectionString(const std::string& conninfo);
// The place an open connection reached: its database, server (a Unix
// socket's folder is this computer) and user; nothing to remember.
StoragePlace placeOfConnection(const PgConnection& connection);
