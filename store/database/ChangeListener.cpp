/*
 * Follows the changes other database sessions announce and brings the rows they touched into the
 * local store. Payloads waiting on the connection become notices in takeNotices, and apply turns
 * each notice into rows by way of rowsOf, then hands them to the DatabaseStore. Rows deleted
 * outright are built from the notice alone; the other reads end in rowsWhere. Listening and
 * reading share the one connection that reconnect opens.
 */
#include "ChangeListener.h"

#include "CopyText.h"
#include "SchemaSql.h"
#include "ServerRows.h"

#include <charconv>
#include <limits>

// Reads the words by position: table, kind, change number, ids, oldest transaction. "delivery
// update 41 7,9 1200" gives since 41, ids 7 and 9, and oldestRunning 1200.
ChangeNotice parseChangeNotice(std::string_view payload) {
    ChangeNotice notice;
    std::string_view rest = payload;
    // Each call cuts one word off the front of `rest`; past the last word it returns an empty one.
    // Two spaces in a row also give an empty word, so "delivery update 41  1200" has no ids and
    // still 1200 as its oldest transaction.
    const auto word = [&rest] {
        const std::size_t space = rest.find(' ');
        const std::string_view w = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        return w;
    };
    const std::string_view table = word();
    notice.kind = std::string(word());
    const std::string_view since = word();
    const int category = schema::categoryOfTable(table);
    // A fresh notice is returned, not the half-filled one, so its category is -1 and takeNotices
    // drops it.
    if (category < 0 || notice.kind.empty() || since.empty())
        return {};
    notice.since = copytext::integerOf(since);
    std::string_view ids = word();
    while (!ids.empty()) {
        // For "7,9" the first pass takes 7 and leaves "9"; the second finds no comma, takes the
        // whole rest and empties `ids`, which ends the loop.
        const std::size_t comma = ids.find(',');
        notice.ids.push_back(copytext::integerOf(ids.substr(0, comma)));
        ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
    }
    // Without ids the rows must be found by their numbers, which is the choice changedRows makes
    // from this flag.
    notice.idsLeftOut = notice.ids.empty();
    // A notification sent by hand (a bulk import's) may say none.
    if (!rest.empty())
        notice.oldestRunning = copytext::integerOf(rest);
    notice.category = category;
    return notice;
}

ChangeListener::ChangeListener(std::string conninfo, std::string password)
    : conninfo_(std::move(conninfo)), password_(std::move(password)) {
    // The first connection is made the same way as later ones, so a constructed listener is
    // already listening; a failure to connect leaves through the constructor.
    reconnect();
}

ChangeListener::~ChangeListener() = default;

void ChangeListener::reconnect() {
    connection_.reset();
    connection_ = std::make_unique<PgConnection>(conninfo_, password_);
    // LISTEN belongs to the server session, so every new connection has to ask again. The channel
    // is an identifier, which cannot be sent as a parameter and is therefore part of the
    // statement's text.
    connection_->run(std::string("LISTEN ") + schema::channel);
}

void ChangeListener::ping() { connection_->run("SELECT 1"); }

long long ChangeListener::oldestRunning() {
    // The xmin of a snapshot is the lowest transaction id still running, or the next one to be
    // given out when none is, so an idle server gives a usable start as well.
    return connection_->query("SELECT pg_snapshot_xmin(pg_current_snapshot())").integer(0, 0);
}

int ChangeListener::socket() const { return PQsocket(connection_->get()); }

// PQstatus tells only what libpq has already noticed and asks the server nothing; ping() is what
// brings a silent loss to light.
bool ChangeListener::connected() const { return PQstatus(connection_->get()) == CONNECTION_OK; }

std::vector<ChangeNotice> ChangeListener::takeNotices() {
    PGconn* conn = connection_->get();
    // PQnotifies hands out only what libpq has already read from the socket, so the input must be
    // taken in first. This does not wait when nothing has arrived.
    if (PQconsumeInput(conn) != 1)
        connection_->fail(DatabaseFailure::Operation::ReceiveChanges);
    std::vector<ChangeNotice> notices;
    // One wake-up of the socket may stand for several notifications. What stayed behind in libpq's
    // buffer would not make the socket readable again, so the loop runs until none is left.
    while (PGnotify* notify = PQnotifies(conn)) {
        ChangeNotice notice = parseChangeNotice(notify->extra ? notify->extra : "");
        // The caller owns each PGnotify. Freeing it here is possible because the notice holds its
        // own strings and numbers, with no view into the payload.
        PQfreemem(notify);
        if (notice.category >= 0)
            notices.push_back(std::move(notice));
    }
    return notices;
}

// The common way of the reads below: the condition's $1 and $2 are filled from `values` as
// parameters, never pasted into the SQL, and lastChange_ is passed along to be raised by the rows
// read.
template <class Leaf>
std::vector<ServerRow<Leaf>> ChangeListener::rowsWhere(const std::string& condition,
                                                       const std::vector<std::string>& values) {
    return serverRowsOf<Leaf>(connection_->query(serverRowsSql<Leaf>(condition), values),
                              &lastChange_);
}

template <class Leaf>
std::vector<ServerRow<Leaf>> ChangeListener::changedRows(const ChangeNotice& notice) {
    // The statement's own transaction was running when the notice was made, so its id is not below
    // oldestRunning and the first condition loses none of its rows. With since 41 and
    // oldestRunning 1200, rows of transactions from 1200 on with a change number of 42 or more are
    // read.
    if (notice.idsLeftOut && notice.oldestRunning > 0)
        return rowsWhere<Leaf>(
            "changed_xid >= $1::xid8 AND change > $2::bigint",
            {std::to_string(notice.oldestRunning), std::to_string(notice.since)});
    // With no oldest transaction given, the change number is the only bound left.
    if (notice.idsLeftOut)
        return changedSince<Leaf>(notice.since);
    // All ids travel as one array parameter, so a notice costs one query however many rows it
    // names. An id whose row is gone by now gives no row.
    return rowsWhere<Leaf>("id = ANY($1::bigint[])", {idArray(notice.ids)});
}

template <class Leaf> std::vector<ServerRow<Leaf>> ChangeListener::changedSince(long long since) {
    // The bound itself is left out, because `since` is the number before the first change wanted.
    return rowsWhere<Leaf>("change > $1::bigint", {std::to_string(since)});
}

template <class Leaf>
std::vector<ServerRow<Leaf>> ChangeListener::writtenFrom(long long transaction) {
    // Here the bound is included: the transaction named may still have been running when its
    // number was taken, so its rows can be new too.
    return rowsWhere<Leaf>("changed_xid >= $1::xid8", {std::to_string(transaction)});
}

template <class Leaf>
std::vector<ServerRow<Leaf>> ChangeListener::rowsOf(const ChangeNotice& notice) {
    // A "remove" leaves a tombstone that can still be queried; only "delete" leaves nothing to
    // read.
    if (notice.kind != "delete")
        return changedRows<Leaf>(notice);
    std::vector<ServerRow<Leaf>> rows;
    for (std::int64_t id : notice.ids) {
        ServerRow<Leaf>& gone = rows.emplace_back();
        gone.id = id;
        gone.deleted = true;
        // The notice carries no version, so the largest std::int32_t is used, which no version the
        // row had can exceed.
        gone.version = std::numeric_limits<std::int32_t>::max();
    }
    return rows;
}

std::vector<SaveConflict> ChangeListener::apply(DatabaseStore& database, Objects& store,
                                                const std::vector<ChangeNotice>& notices) {
    std::vector<SaveConflict> conflicts;
    for (const ChangeNotice& notice : notices) {
        // visitCategory turns the category number into the leaf type the templates need. Rows are
        // read now, not as of the notice, so they may already hold later changes, and a later
        // notice for the same row reads it again.
        visitCategory(notice.category, [&]<class Leaf>(std::type_identity<Leaf>) {
            std::vector<ServerRow<Leaf>> rows = rowsOf<Leaf>(notice);
            for (SaveConflict& c : database.applyServerRows(store, rows))
                conflicts.push_back(c);
        });
    }
    return conflicts;
}

// The six leaves' instances.
template std::vector<ServerRow<Delivery>>
ChangeListener::changedRows<Delivery>(const ChangeNotice&);
// The templates' bodies are in this .cpp, so other sources can link only to the instances named
// here; a new leaf needs its lines in each group.
template std::vector<ServerRow<Delivery>> ChangeListener::changedSince<Delivery>(long long);
template std::vector<ServerRow<NotDelivery>>
ChangeListener::changedRows<NotDelivery>(const ChangeNotice&);
template std::vector<ServerRow<NotDelivery>> ChangeListener::changedSince<NotDelivery>(long long);
template std::vector<ServerRow<Discount>>
ChangeListener::changedRows<Discount>(const ChangeNotice&);
template std::vector<ServerRow<Discount>> ChangeListener::changedSince<Discount>(long long);
template std::vector<ServerRow<Gift>> ChangeListener::changedRows<Gift>(const ChangeNotice&);
template std::vector<ServerRow<Gift>> ChangeListener::changedSince<Gift>(long long);
template std::vector<ServerRow<Util>> ChangeListener::changedRows<Util>(const ChangeNotice&);
template std::vector<ServerRow<Util>> ChangeListener::changedSince<Util>(long long);
template std::vector<ServerRow<Repair>> ChangeListener::changedRows<Repair>(const ChangeNotice&);
template std::vector<ServerRow<Repair>> ChangeListener::changedSince<Repair>(long long);
template std::vector<ServerRow<Delivery>> ChangeListener::rowsOf<Delivery>(const ChangeNotice&);
template std::vector<ServerRow<Delivery>> ChangeListener::writtenFrom<Delivery>(long long);
template std::vector<ServerRow<NotDelivery>>
ChangeListener::rowsOf<NotDelivery>(const ChangeNotice&);
template std::vector<ServerRow<NotDelivery>> ChangeListener::writtenFrom<NotDelivery>(long long);
template std::vector<ServerRow<Discount>> ChangeListener::rowsOf<Discount>(const ChangeNotice&);
template std::vector<ServerRow<Discount>> ChangeListener::writtenFrom<Discount>(long long);
template std::vector<ServerRow<Gift>> ChangeListener::rowsOf<Gift>(const ChangeNotice&);
template std::vector<ServerRow<Gift>> ChangeListener::writtenFrom<Gift>(long long);
template std::vector<ServerRow<Util>> ChangeListener::rowsOf<Util>(const ChangeNotice&);
template std::vector<ServerRow<Util>> ChangeListener::writtenFrom<Util>(long long);
template std::vector<ServerRow<Repair>> ChangeListener::rowsOf<Repair>(const ChangeNotice&);
template std::vector<ServerRow<Repair>> ChangeListener::writtenFrom<Repair>(long long);
