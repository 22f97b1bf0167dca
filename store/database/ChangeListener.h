#pragma once

#include "DatabaseStore.h"
#include "PgConnection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What one notification of the tables' triggers says: which table changed,
// how (insert, update, remove for tombstones, delete for rows deleted
// outright), the change number before the statement's first, the changed
// rows' ids, unless there were too many for one notification (then the
// rows to read are those numbered after `since`), and the oldest
// transaction still running when the statement ran (0 when not said).
//
// Notifications arrive in the order their transactions committed, and
// every transaction older than `oldestRunning` had committed (or ended)
// before this one: once this notice and those before it are applied, every
// change of those transactions is, and a catch-up after a lost connection
// may start from `oldestRunning`.
struct ChangeNotice {
    int category = -1;
    std::string kind;
    long long since = 0;
    std::vector<std::int64_t> ids;
    bool idsLeftOut = false;
    long long oldestRunning = 0;
};

// Reads a notification's payload ("delivery update 41 7,9 1200"); a payload
// of another form gives category -1.
ChangeNotice parseChangeNotice(std::string_view payload);

// Listens, on a connection of its own, for the changes that every
// workstation's saves (and anyone's statements) make in the tables, and
// reads the changed rows. Its socket is the connection's, for the event
// loop to watch (a QSocketNotifier on socket() for reading); when it says
// there is something, takeNotices() reads it. Not thread-safe.
class ChangeListener {
public:
    explicit ChangeListener(std::string conninfo, std::string password = {});
    ~ChangeListener();
    ChangeListener(const ChangeListener&) = delete;
    ChangeListener& operator=(const ChangeListener&) = delete;

    // The connection's socket; it changes when the listener reconnects.
    int socket() const;
    // The server's end of the listening connection.
    int backendPid() const { return connection_->backendPid(); }
    // Whether the connection still stands; after a loss, reconnect().
    bool connected() const;
    // One round trip to the server: throws DatabaseError when the
    // connection is lost, which a quiet socket never shows (keepalives and
    // the user timeout bound the wait).
    void ping();
    // Connects and listens again. The notifications sent meanwhile are
    // lost: take oldestRunning(), then read what the transactions from the
    // catch-up's start on wrote (writtenFrom).
    void reconnect();
    // The oldest transaction running now: every older one has ended, and
    // a read that starts after this call sees what it wrote.
    long long oldestRunning();

    // The notifications that have arrived, in order; none when nothing has.
    // A lost connection throws DatabaseError.
    std::vector<ChangeNotice> takeNotices();

    // The rows a notice names, by id, or all those changed after its
    // change number when it carries none (among those its oldest running
    // transaction and later ones wrote, which the index finds).
    template <class Leaf> std::vector<ServerRow<Leaf>> changedRows(const ChangeNotice& notice);
    // The rows a notice is about: those changedRows reads, or, for rows
    // deleted outright, which are nowhere to read, each as removed at a
    // version above any it had.
    template <class Leaf> std::vector<ServerRow<Leaf>> rowsOf(const ChangeNotice& notice);
    // Every row of the category changed after change number `since`; no
    // index serves it.
    template <class Leaf> std::vector<ServerRow<Leaf>> changedSince(long long since);
    // Every row of the category that transaction `transaction` or a later
    // one wrote last: a catch-up that misses no change, whatever the order
    // the transactions took their change numbers and committed in.
    template <class Leaf> std::vector<ServerRow<Leaf>> writtenFrom(long long transaction);

    // Reads the rows of each notice and applies them to the store through
    // `database`, as a refresh does; returns the records changed here and
    // there too, which the window marks at once.
    std::vector<SaveConflict> apply(DatabaseStore& database, Objects& store,
                                    const std::vector<ChangeNotice>& notices);

    // The highest change number among the rows read so far.
    long long lastChange() const { return lastChange_; }

private:
    template <class Leaf>
    std::vector<ServerRow<Leaf>> rowsWhere(const std::string& condition,
                                           const std::vector<std::string>& values);

    std::string conninfo_, password_;
    std::unique_ptr<PgConnection> connection_;
    long long lastChange_ = 0;
};
