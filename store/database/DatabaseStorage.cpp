#include "DatabaseStorage.h"

#include "Categories.h"
#include "SchemaSql.h"

#include <algorithm>
#include <libpq-fe.h>
#include <map>
#include <utility>

namespace {

QString fromUtf8(const char* text) { return QString::fromUtf8(text ? text : ""); }

// A Unix socket's folder says nothing to the operator: that is this
// computer, a place without a server's name (StoragePlace).
QString serverName(const QString& host) {
    return host.isEmpty() || host.startsWith(u'/') ? QString() : host;
}

class DatabaseLoad final : public LoadTask {
public:
    DatabaseLoad(DatabaseStorage& storage)
        : storage_(storage), refresh_(storage.database().loaded()) {}
    void run(const WorkControl& control) override {
        read_ = storage_.database().readTables(refresh_, {}, &control);
        storage_.noteConnected(storage_.database().connection());
    }
    LoadReport finish(Objects& store) override {
        const ServerRowsApplied applied = storage_.database().applyTables(store, *read_);
        LoadReport report;
        report.refresh.source = RefreshSummary::Source::Database;
        for (int k = 0; k < CategoryCount; ++k) {
            const auto n = std::size_t(k);
            FileLoadSummary& table = report.summary.files[n];
            table.fileName = QString::fromStdString(schema::tableName(k));
            table.records = refresh_ ? store.size(k) - store.removedCount(k) : applied.added[n];
            if (refresh_) {
                report.refresh.refreshed[n] = true;
                report.refresh.added[n] = applied.added[n];
                report.refresh.changed[n] = applied.changed[n];
                report.refresh.removed[n] = applied.removed[n];
            }
        }
        for (const SaveConflict& conflict : applied.conflicts)
            ++report.refresh.conflicts[std::size_t(conflict.category)];
        return report;
    }

private:
    DatabaseStorage& storage_;
    bool refresh_;
    std::shared_ptr<TablesRead> read_;
};

// The conflicts a save left, for the window to word.
DatabaseError conflictsError(const std::vector<SaveConflict>& conflicts) {
    DatabaseFailure failure;
    failure.kind = DatabaseFailure::Kind::SaveConflicts;
    for (const SaveConflict& conflict : conflicts)
        failure.conflicts.push_back(conflict.note());
    return DatabaseError(std::move(failure));
}

class DatabaseSave final : public SaveTask {
public:
    DatabaseSave(DatabaseStorage& storage, const Objects& store, SaveOptions options)
        : storage_(storage), loaded_(storage.database().loaded() && !storage.followed()),
          since_(storage.database().catchUpFrom()), plan_(storage.database().planSave(store)),
          options_(std::move(options)) {}
    void run(const WorkControl& control) override {
        if (control.stop.stop_requested())
            throw WorkCancelled();
        // What others saved since this store last looked: applied with the
        // save's own answers, so that the store follows the server. A store
        // that has not loaded the database yet only adds to it; one that a
        // listener keeps current has it already.
        if (loaded_)
            changes_ = storage_.database().readChanges(since_);
        if (control.stop.stop_requested())
            throw WorkCancelled();
        storage_.database().runSave(*plan_, options_.whenDurable);
        storage_.noteConnected(storage_.database().connection());
    }
    SaveSummary finish(Objects& store) override {
        DatabaseSaveReport report = storage_.database().finishSave(store, *plan_);
        // Records changed here and there meanwhile are conflicts of the
        // store now, and this save's own rows are newer than what was read.
        const ServerRowsApplied applied =
            changes_ ? storage_.database().applyTables(store, *changes_) : ServerRowsApplied();
        for (const SaveConflict& found : applied.conflicts) {
            const bool known = std::any_of(
                report.conflicts.begin(), report.conflicts.end(), [&](const SaveConflict& c) {
                    return c.category == found.category && c.position == found.position;
                });
            if (!known)
                report.conflicts.push_back(found);
        }
        SaveSummary summary;
        summary.database = true;
        for (int k = 0; k < CategoryCount; ++k) {
            const auto n = std::size_t(k);
            // Records an earlier save had written count as saved here.
            summary.written[n] = report.inserted[n] + report.alreadySaved[n];
            summary.rewritten[n] = report.corrected[n] + report.removed[n];
        }
        for (int k = 0; k < CategoryCount; ++k)
            if (summary.written[std::size_t(k)] > 0 || summary.rewritten[std::size_t(k)] > 0)
                emit store.events().recordsWritten(k);
        // Those the operator left waiting were asked about already.
        std::erase_if(report.conflicts, [](const SaveConflict& c) { return c.waiting; });
        if (!report.conflicts.empty())
            throw SaveError::causedBy(std::make_exception_ptr(conflictsError(report.conflicts)),
                                      summary);
        return summary;
    }

private:
    DatabaseStorage& storage_;
    bool loaded_; // and not followed by a listener: the save reads the changes
    long long since_;
    std::shared_ptr<DatabaseSavePlan> plan_;
    SaveOptions options_;
    std::shared_ptr<TablesRead> changes_;
};

class NothingToSettle final : public SettleTask {
public:
    void run(const WorkControl& /*control*/) override {}
    const std::vector<SettledJournal>& settled() const override { return none_; }

private:
    std::vector<SettledJournal> none_;
};

} // namespace

StoragePlace placeOfConnectionString(const std::string& conninfo) {
    std::map<std::string, QString> given;
    if (PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr)) {
        for (const PQconninfoOption* option = options; option->keyword; ++option)
            if (option->val && *option->val)
                given[option->keyword] = fromUtf8(option->val);
        PQconninfoFree(options);
    }
    const auto env = [](const char* name) { return QString::fromLocal8Bit(qgetenv(name)); };
    const auto first = [](std::initializer_list<QString> values) {
        for (const QString& value : values)
            if (!value.isEmpty())
                return value;
        return QString();
    };
    StoragePlace place;
    place.database = true;
    place.user = first({given["user"], env("PGUSER"), env("USER")});
    place.name = first({given["dbname"], env("PGDATABASE"), given["service"], place.user});
    place.server = serverName(first({given["host"], given["hostaddr"], env("PGHOST")}));
    place.remembered = QString::fromStdString(conninfo);
    return place;
}

DatabaseStorage::DatabaseStorage(std::string conninfo, std::string password)
    : conninfo_(std::move(conninfo)), password_(std::move(password)),
      database_(std::make_unique<DatabaseStore>(conninfo_, password_)),
      connectedPlace_(placeOfConnectionString(conninfo_)) {}

StoragePlace DatabaseStorage::place() const {
    const std::lock_guard lock(placeMutex_);
    return connectedPlace_;
}

StoragePlace placeOfConnection(const PgConnection& connection) {
    StoragePlace place;
    place.database = true;
    place.name = fromUtf8(PQdb(connection.get()));
    place.server = serverName(fromUtf8(PQhost(connection.get())));
    place.user = fromUtf8(PQuser(connection.get()));
    return place;
}

void DatabaseStorage::noteConnected(const PgConnection& connection) {
    StoragePlace place = placeOfConnection(connection);
    place.remembered = QString::fromStdString(conninfo_);
    const std::lock_guard lock(placeMutex_);
    connectedPlace_ = std::move(place);
}

std::unique_ptr<LoadTask> DatabaseStorage::beginLoad(const Objects& /*store*/) {
    return std::make_unique<DatabaseLoad>(*this);
}

void DatabaseStorage::refreshBeforeSave(Objects& /*store*/) {
    // The save reads what changed on the server itself, off this thread;
    // the conflicts already in the store are asked about by the window.
}

ConflictSource DatabaseStorage::conflictSource() const {
    ConflictSource source;
    source.kind = ConflictSource::Kind::OtherWorkstation;
    return source;
}

std::unique_ptr<SaveTask> DatabaseStorage::beginSave(const Objects& store,
                                                     const SaveOptions& options) {
    return std::make_unique<DatabaseSave>(*this, store, options);
}

std::unique_ptr<SettleTask> DatabaseStorage::beginSettle() {
    return std::make_unique<NothingToSettle>();
}
