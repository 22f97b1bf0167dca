/*
 * Keeps a store in step with what other workstations save, over one listener connection shared by
 * two threads. Blocking work on the connection runs on a pool worker and its outcome is queued
 * back to the window's thread, which alone touches the store and this object's fields; `working_`
 * marks the time a worker has the connection. Notices go from the socket through socketReady and
 * readNotices to `apply`, which runs, keeps or drops the change. Failures meet in `lost`, which
 * starts the timer that leads back to connectListener, and there the rows written during the gap
 * are read.
 */
#include "LiveChanges.h"

#include "CategoryInfo.h"
#include "ChangeListener.h"
#include "DatabaseLog.h"
#include "DatabaseMessages.h"
#include "DatabaseStorage.h"
#include "FailureMessages.h"
#include "MyForm.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <exception>

namespace {

// What a notice's rows do to the store, read on a worker and applied here.
using StoreChange = std::function<std::vector<SaveConflict>(DatabaseStore&, Objects&)>;

// Positions count from 0 in the store and from 1 for the operator: position 0 is named «запись 1».
QString conflictNote(const SaveConflict& conflict) {
    return QStringLiteral("«%1», запись %2: %3, а здесь она исправлена и не сохранена. При "
                          "сохранении программа спросит, какую оставить.")
        .arg(categoryCaption(conflict.category))
        .arg(conflict.position + 1)
        .arg(messages::serverChangeText(conflict.note()));
}

} // namespace

// Returns before there is a connection: the first attempt runs on a worker, and
// listeningChanged(true) tells when it has succeeded. The form is the parent, so this object goes
// with it at the latest.
LiveChanges::LiveChanges(DevicleForm::MyForm& form, Objects& store, DatabaseStorage& storage,
                         std::string conninfo, std::string password)
    : QObject(&form), form_(form), store_(store), storage_(storage), conninfo_(std::move(conninfo)),
      password_(std::move(password)) {
    connect(&ping_, &QTimer::timeout, this, [this] {
        if (!ours()) {
            // The window went back to files or to another database.
            ping_.stop();
            // The notifier goes before the listener, since it watches the listener's socket and
            // must not outlive it.
            notifier_.reset();
            if (!working_)
                listener_.reset();
            return;
        }
        // The connection serves one thread at a time. Work already under way would report a dead
        // connection through `lost` just as a ping does.
        if (working_ || !listener_)
            return;
        onWorker([](ChangeListener& listener) { listener.ping(); }, [] {});
    });
    // One shot, because each failed attempt ends in `lost`, which starts the timer again; attempts
    // therefore never overlap.
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { connectListener(true); });
    // What arrived while a command ran goes in once it has ended.
    connect(&form, &DevicleForm::MyForm::commandFinished, this, [this] {
        // The list is emptied before the loop, as `apply` may put a change back into `waiting_` if
        // the window is busy again; appending to the vector being walked would invalidate the
        // loop.
        std::vector<std::function<void()>> kept = std::exchange(waiting_, {});
        for (const std::function<void()>& change : kept)
            apply(change);
    });
    connectListener(false);
}

// Defined here, where QSocketNotifier is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
LiveChanges::~LiveChanges() = default;

bool LiveChanges::ours() const { return &form_.currentStorage() == &storage_; }

// Needs a `listener_` and no other work under way. `then` runs only if `work` did not throw;
// otherwise `lost` takes over.
void LiveChanges::onWorker(std::function<void(ChangeListener&)> work, std::function<void()> then) {
    working_ = true;
    // While the worker reads, incoming data would make the socket readable and keep waking the
    // window's thread for nothing.
    if (notifier_)
        notifier_->setEnabled(false);
    // The worker's own share keeps the connection alive should this object be destroyed meanwhile.
    std::shared_ptr<ChangeListener> listener = listener_;
    QPointer<LiveChanges> self(this);
    QThreadPool::globalInstance()->start(
        [self, listener, work = std::move(work), then = std::move(then)] {
            QString failure, logged;
            try {
                work(*listener);
            } catch (const std::exception& e) {
                failure = messages::failureText(e);
                logged = QString::fromUtf8(e.what());
            }
            // Through the application, which outlives this object: `self` is
            // looked at on the window's thread only.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, failure, logged, then] {
                    if (!self)
                        return;
                    // Cleared before `then` and socketReady, which returns at once while it is
                    // set.
                    self->working_ = false;
                    if (!failure.isEmpty()) {
                        self->lost(failure, logged);
                        return;
                    }
                    then();
                    // Looked at again because `then` can emit signals, and a slot may have
                    // destroyed this object.
                    if (self && self->notifier_) {
                        self->notifier_->setEnabled(true);
                        // What libpq took in during the work waits in its queue.
                        self->socketReady();
                    }
                },
                Qt::QueuedConnection);
        });
}

void LiveChanges::connectListener(bool catchUp) {
    if (!ours())
        return;
    notifier_.reset();
    // Set by hand, as onWorker needs a listener and this worker is only now making one.
    working_ = true;
    // A store loaded before anyone listened catches up too.
    catchUp = catchUp || storage_.database().loaded();
    // The later of the two marks is enough: with 750 applied here and a store read that covers up
    // to 700, the catch-up starts from 750.
    const long long from = std::max(catchUpFrom_, storage_.database().catchUpFrom());
    auto changes = std::make_shared<std::vector<StoreChange>>();
    // Filled on the worker only once everything has succeeded, so a null pointer back on the
    // window's thread means failure, even if the connection was made but the catch-up reads threw.
    auto made = std::make_shared<std::shared_ptr<ChangeListener>>();
    auto caughtUpTo = std::make_shared<long long>(0);
    QPointer<LiveChanges> self(this);
    QThreadPool::globalInstance()->start([self, made, changes, caughtUpTo, catchUp, from,
                                          conninfo = conninfo_, password = password_] {
        QString failure, logged;
        try {
            auto listener = std::make_shared<ChangeListener>(conninfo, password);
            // What the others saved while nobody listened: every row the
            // transactions still running at the last whole read, and
            // later ones, wrote. Listening came first, so that nothing
            // falls between; the next catch-up starts from what runs now.
            if (catchUp) {
                *caughtUpTo = listener->oldestRunning();
                // The new mark is taken before these reads: a transaction that commits in between
                // is at worst read again next time, not missed.
                forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
                    auto rows = std::make_shared<std::vector<ServerRow<Leaf>>>(
                        listener->writtenFrom<Leaf>(from));
                    // The lambda hides the category's type, so that rows of different categories
                    // fit into one list.
                    changes->push_back([rows](DatabaseStore& database, Objects& store) {
                        return database.applyServerRows(store, *rows);
                    });
                });
            }
            *made = std::move(listener);
        } catch (const std::exception& e) {
            failure = messages::failureText(e);
            logged = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, made, changes, caughtUpTo, failure, logged] {
                if (!self)
                    return;
                self->working_ = false;
                if (!*made) {
                    self->lost(failure, logged);
                    return;
                }
                self->listener_ = *made;
                self->listening_ = true;
                if (self->ours())
                    self->storage_.setFollowed(true);
                self->watchSocket();
                self->ping_.start(self->pingInterval);
                if (self->announcedLoss_) {
                    self->announcedLoss_ = false;
                    // A warning as the loss was, so that the log shows
                    // where it ended.
                    qCWarning(databaseLog).noquote()
                        << "listener connected again to" << loggedServer(self->conninfo_)
                        << "- catching up on what was saved meanwhile";
                    self->form_.showStartNotes({QStringLiteral(
                        "Связь с сервером восстановлена: изменения с других рабочих мест, "
                        "сделанные за это время, получены.")});
                }
                emit self->listeningChanged(true);
                // Notices that watchSocket has just found come back through the event loop, so
                // these older rows are handed to `apply` first.
                self->apply([self, changes, caughtUpTo] {
                    for (const StoreChange& change : *changes)
                        change(self->storage_.database(), self->store_);
                    // Moved only when the rows are really applied. Without a catch-up `caughtUpTo`
                    // is 0 and the mark stays.
                    self->catchUpFrom_ = std::max(self->catchUpFrom_, *caughtUpTo);
                });
            },
            Qt::QueuedConnection);
    });
}

void LiveChanges::watchSocket() {
    notifier_ = std::make_unique<QSocketNotifier>(listener_->socket(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &LiveChanges::socketReady);
    // Notices libpq has already read off the socket would not make it readable again, so they are
    // asked for once here.
    socketReady();
}

void LiveChanges::socketReady() {
    if (working_ || !listener_ || !ours())
        return;
    std::vector<ChangeNotice> notices;
    try {
        notices = listener_->takeNotices();
    } catch (const std::exception& e) {
        lost(messages::failureText(e), QString::fromUtf8(e.what()));
        return;
    }
    if (!notices.empty())
        readNotices(std::move(notices));
}

void LiveChanges::readNotices(std::vector<ChangeNotice> notices) {
    auto changes = std::make_shared<std::vector<StoreChange>>();
    long long caughtUpTo = 0;
    for (const ChangeNotice& notice : notices)
        caughtUpTo = std::max(caughtUpTo, notice.oldestRunning);
    onWorker(
        [notices = std::move(notices), changes](ChangeListener& listener) {
            // Rows are read and applied in the order of the notices.
            for (const ChangeNotice& notice : notices)
                visitCategory(notice.category, [&]<class Leaf>(std::type_identity<Leaf>) {
                    auto rows = std::make_shared<std::vector<ServerRow<Leaf>>>(
                        listener.rowsOf<Leaf>(notice));
                    changes->push_back([rows](DatabaseStore& database, Objects& store) {
                        return database.applyServerRows(store, *rows);
                    });
                });
        },
        [this, changes, caughtUpTo] {
            apply([this, changes, caughtUpTo] {
                QStringList notes;
                for (const StoreChange& change : *changes)
                    for (const SaveConflict& conflict : change(storage_.database(), store_)) {
                        notes << conflictNote(conflict);
                        emit store_.events().recordChanged(conflict.category, conflict.position);
                    }
                // Every transaction older than the notices' oldest running
                // one has been applied now (ChangeNotice).
                catchUpFrom_ = std::max(catchUpFrom_, caughtUpTo);
                // Counts batches: three notices taken together add 1.
                ++applied_;
                if (!notes.isEmpty())
                    form_.showStartNotes(notes);
            });
            emit noticesHandled();
        });
}

// Runs the change now, keeps it for commandFinished, or drops it. A kept change passes the same
// checks again later, so it is dropped if the window has moved to another storage by then.
void LiveChanges::apply(std::function<void()> change) {
    if (!ours())
        return;
    // The store changes only between the window's commands: a load under
    // way takes what came meanwhile once it has ended.
    if (form_.isBusy()) {
        waiting_.push_back(std::move(change));
        return;
    }
    // Before the first load every row is still to come with it: a row
    // applied now would be appended twice.
    if (!storage_.database().loaded())
        return;
    change();
    emit changesApplied();
}

void LiveChanges::lost(const QString& why, const QString& logged) {
    notifier_.reset();
    ping_.stop();
    const bool was = listening_;
    listening_ = false;
    // No retry is started once the window is on another storage, which ends the reconnecting.
    if (!ours())
        return;
    const QString server = loggedServer(conninfo_);
    // A lost connection followed by two failed attempts gives one warning, two info lines and a
    // single note to the operator, until a successful connection clears `announcedLoss_`.
    if (was)
        qCWarning(databaseLog).noquote()
            << "listener lost its connection to" << server << "-" << logged;
    else if (!announcedLoss_)
        qCWarning(databaseLog).noquote()
            << "listener could not connect to" << server << "-" << logged;
    else
        qCInfo(databaseLog).noquote()
            << "listener could not connect again to" << server << "-" << logged;
    // Until it listens again, a save reads what changed itself.
    storage_.setFollowed(false);
    if (!announcedLoss_) {
        announcedLoss_ = true;
        form_.showStartNotes(
            {QStringLiteral("Связь с сервером потеряна: изменения с других рабочих мест пока не "
                            "видны. Программа подключается снова; несохранённые записи "
                            "остаются здесь. (%1)")
                 .arg(why)});
    }
    // Failed attempts in a row change nothing for those who follow the signal, so only the step
    // from listening to not listening is told.
    if (was)
        emit listeningChanged(false);
    retry_.start(reconnectInterval);
}
