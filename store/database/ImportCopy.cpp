#include "ImportCopy.h"

#include "CopyBinary.h"
#include "DatabaseLog.h"
#include "PgConnection.h"
#include "SchemaSql.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Blocks of COPY data made on a thread of their own, a few ahead of the
// connection that sends them.
class BlockMaker {
public:
    // `make` fills the empty block it is given, or returns false at the end.
    explicit BlockMaker(std::function<bool(std::string&)> make)
        : thread_([this, make = std::move(make)] { run(make); }) {}
    ~BlockMaker() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BlockMaker(const BlockMaker&) = delete;
    BlockMaker& operator=(const BlockMaker&) = delete;

    // The next block, or false at the end; rethrows what the maker threw.
    bool next(std::string& block) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty() || done_; });
        if (ready_.empty()) {
            if (failure_)
                std::rethrow_exception(failure_);
            return false;
        }
        block.swap(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        return true;
    }

private:
    static constexpr std::size_t blocksAhead = 4;

    void run(const std::function<bool(std::string&)>& make) {
        try {
            for (;;) {
                std::string block;
                if (!make(block))
                    break;
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return ready_.size() < blocksAhead || stop_; });
                if (stop_)
                    return;
                ready_.push_back(std::move(block));
                changed_.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    bool done_ = false, stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// What the bulk way sends with each row instead of the table's defaults:
// the row's id, counted up from the first, and the one change number that
// every row of the import shares.
struct BulkKeys {
    std::int64_t firstId = 0;
    std::int64_t change = 0;
};

// The records of every run in order as blocks of binary COPY rows, each
// row with its id and change number after its fields when `keys` are given.
template <class Leaf> class RowBlocks {
public:
    RowBlocks(const LoadedRecords& records, std::optional<BulkKeys> keys)
        : runs_(records.runs<Leaf>()), keys_(keys) {}

    bool operator()(std::string& block) {
        if (ended_)
            return false;
        block.reserve(blockBytes + 4096);
        if (!begun_)
            copybinary::appendHeader(block);
        begun_ = true;
        while (block.size() < blockBytes && run_ < runs_.size()) {
            const std::vector<Leaf>& records = runs_[run_];
            for (; at_ < records.size() && block.size() < blockBytes; ++at_) {
                if (keys_) {
                    copybinary::appendRow(block, records[at_], {keys_->firstId, keys_->change});
                    ++keys_->firstId;
                } else {
                    copybinary::appendRow(block, records[at_]);
                }
            }
            if (at_ == records.size()) {
                ++run_;
                at_ = 0;
            }
        }
        if (run_ == runs_.size()) {
            copybinary::appendTrailer(block);
            ended_ = true;
        }
        return true;
    }

private:
    static constexpr std::size_t blockBytes = std::size_t(1) << 20;
    const std::vector<std::vector<Leaf>>& runs_;
    std::optional<BulkKeys> keys_;
    std::size_t run_ = 0, at_ = 0;
    bool begun_ = false, ended_ = false;
};

template <class Leaf>
void copyRows(PgConnection& connection, const LoadedRecords& records,
              std::optional<BulkKeys> keys) {
    BlockMaker maker(RowBlocks<Leaf>(records, keys));
    connection.copyIn("COPY " + schema::tableName<Leaf>() + " (" + schema::fieldColumns<Leaf>() +
                          (keys ? ", id, change" : "") + ") FROM STDIN WITH (FORMAT binary)",
                      [&maker](std::string& block) { return maker.next(block); });
}

// What the bulk way took over from the table for the COPY, to give back
// after it.
struct BulkTable {
    BulkKeys keys;
    std::vector<std::string> remakeIndexes; // statements, in order
    std::string remakeTrigger;
};

// Locks and prepares the table for the bulk way, or leaves it as it was
// and returns nothing when this import cannot go that way.
template <class Leaf>
std::optional<BulkTable> prepareBulk(PgConnection& connection, std::size_t count) {
    const std::string table = schema::tableName<Leaf>();
    const std::string rows = std::to_string(count);
    connection.run("SAVEPOINT bulk_import");
    try {
        // Only the owner may drop the indexes and turn the trigger off.
        const PgResult owner = connection.query(
            "SELECT pg_has_role(relowner, 'USAGE') FROM pg_class WHERE oid = $1::regclass",
            {table});
        if (owner.rows() != 1 || owner.value(0, 0) != "t") {
            connection.run("ROLLBACK TO SAVEPOINT bulk_import; RELEASE SAVEPOINT bulk_import");
            return std::nullopt;
        }
        // A session that holds the table (a long load, a transaction left
        // open) is not waited for long: the plain way does not need it.
        connection.run("SET LOCAL lock_timeout = '5s'");
        connection.run("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
        connection.run("SET LOCAL lock_timeout TO DEFAULT");

        BulkTable bulk;
        const PgResult held = connection.query(
            "SELECT count(*) FROM (SELECT FROM " + table + " LIMIT $1::bigint) AS held", {rows});
        if (std::size_t(held.integer(0, 0)) < count) {
            // Made again as the catalog defines them, whatever they are.
            const PgResult indexes = connection.query(
                "SELECT i.indexrelid::regclass::text, pg_get_indexdef(i.indexrelid), "
                "quote_ident(c.conname), pg_get_constraintdef(c.oid) FROM pg_index AS i "
                "LEFT JOIN pg_constraint AS c ON c.conindid = i.indexrelid AND c.conrelid = "
                "i.indrelid WHERE i.indrelid = $1::regclass ORDER BY c.conname IS NULL",
                {table});
            for (int r = 0; r < indexes.rows(); ++r) {
                const std::string index(indexes.value(r, 0)), constraint(indexes.value(r, 2));
                if (constraint.empty()) {
                    connection.run("DROP INDEX " + index);
                    bulk.remakeIndexes.emplace_back(indexes.value(r, 1));
                } else {
                    const std::string alter = "ALTER TABLE " + table;
                    std::string drop = alter, add = alter;
                    drop += " DROP CONSTRAINT ";
                    drop += constraint;
                    connection.run(drop);
                    add += " ADD CONSTRAINT ";
                    add += constraint;
                    add += ' ';
                    add += indexes.value(r, 3);
                    bulk.remakeIndexes.push_back(std::move(add));
                }
            }
        }
        // Even a trigger turned off has its rows gathered for it: the
        // insert's notification trigger goes until the COPY has ended.
        const std::string trigger = table + "_notify_insert";
        const PgResult definition = connection.query(
            "SELECT pg_get_triggerdef(oid) FROM pg_trigger WHERE tgrelid = $1::regclass AND "
            "tgname = $2",
            {table, trigger});
        if (definition.rows() != 1)
            throw databaseError(DatabaseFailure::Kind::NoInsertTrigger);
        connection.run("DROP TRIGGER " + trigger + " ON " + table);
        bulk.remakeTrigger = definition.value(0, 0);
        // No other session can insert into the locked table, so the ids
        // after the sequence's next are this import's.
        const PgResult first =
            connection.query("SELECT nextval(pg_get_serial_sequence($1, 'id'))", {table});
        bulk.keys.firstId = first.integer(0, 0);
        connection.query("SELECT setval(pg_get_serial_sequence($1, 'id'), $2::bigint)",
                         {table, std::to_string(bulk.keys.firstId + std::int64_t(count) - 1)});
        // One change number for every row: the import commits all of them
        // or none, so that a reader who has seen any row numbered this has
        // seen them all, and one who reads after a lower number reads them
        // all; a number of its own for each row would cost the COPY a
        // tenth of its time in the sequence.
        bulk.keys.change = connection.query("SELECT nextval('appliance_changes')").integer(0, 0);
        connection.run("RELEASE SAVEPOINT bulk_import");
        return bulk;
    } catch (const DatabaseError& e) {
        qCInfo(databaseLog).noquote()
            << "import into" << table.c_str() << "goes the plain way -" << e.what();
        connection.run("ROLLBACK TO SAVEPOINT bulk_import; RELEASE SAVEPOINT bulk_import");
        return std::nullopt;
    }
}

template <class Leaf> void finishBulk(PgConnection& connection, const BulkTable& bulk) {
    const std::string table = schema::tableName<Leaf>();
    if (!bulk.remakeIndexes.empty()) {
        // Each index sorted in memory by the server's parallel workers (a
        // participant wants 32 MB), a third faster than by the defaults'
        // one worker in 64 MB; the settings end with the transaction.
        connection.run("SET LOCAL maintenance_work_mem = '256MB'; "
                       "SET LOCAL max_parallel_maintenance_workers = 4");
        for (const std::string& statement : bulk.remakeIndexes)
            connection.run(statement);
    }
    connection.run(bulk.remakeTrigger);
    // What the trigger would have said of a statement of this many rows:
    // their ids left out, the rows to read those after the change number,
    // among those of the transactions from the oldest running one on.
    connection.query(
        "SELECT pg_notify($1, $2 || pg_snapshot_xmin(pg_current_snapshot())::text)",
        {schema::channel, table + " insert " + std::to_string(bulk.keys.change - 1) + "  "});
}

} // namespace

template <class Leaf>
ImportWay copyImportedRecords(PgConnection& connection, const LoadedRecords& records) {
    const std::size_t count = records.count<Leaf>();
    if (count == 0)
        return ImportWay::plain;
    std::optional<BulkTable> bulk;
    if (count >= bulkImportRecords)
        bulk = prepareBulk<Leaf>(connection, count);
    if (!bulk) {
        copyRows<Leaf>(connection, records, std::nullopt);
        return ImportWay::plain;
    }
    copyRows<Leaf>(connection, records, bulk->keys);
    finishBulk<Leaf>(connection, *bulk);
    return bulk->remakeIndexes.empty() ? ImportWay::bulk : ImportWay::bulkNewIndexes;
}

template ImportWay copyImportedRecords<Delivery>(PgConnection&, const LoadedRecords&);
template ImportWay copyImportedRecords<NotDelivery>(PgConnection&, const LoadedRecords&);
template ImportWay copyImportedRecords<Discount>(PgConnection&, const LoadedRecords&);
template ImportWay copyImportedRecords<Gift>(PgConnection&, const LoadedRecords&);
template ImportWay copyImportedRecords<Util>(PgConnection&, const LoadedRecords&);
template ImportWay copyImportedRecords<Repair>(PgConnection&, const LoadedRecords&);
