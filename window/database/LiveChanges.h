#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChangeListener;
class DatabaseStorage;
class Objects;
class QSocketNotifier;
struct ChangeNotice;
namespace DevicleForm {
class MyForm;
}

// Other workstations' saves in the open window, without a load: the
// listener's connection (ChangeListener) is watched by the event loop on
// the window's thread; each notice's rows are read off it, on a worker,
// and applied to the store through its corrections (DatabaseStore::
// applyServerRows), so that the views follow as they do for the operator's
// own edits. A record changed here and there is marked a conflict at once
// and named in the status line. While a command of the window runs, what
// arrives waits until it has ended.
//
// A ping every `pingInterval` finds a connection that the network lost;
// then the listener connects again every few seconds, catches up by the
// transactions that wrote the rows (ChangeListener::writtenFrom), and the
// status line and the database's log say so both times, naming the server
// without the password.
class LiveChanges : public QObject {
    Q_OBJECT
public:
    LiveChanges(DevicleForm::MyForm& form, Objects& store, DatabaseStorage& storage,
                std::string conninfo, std::string password);
    ~LiveChanges() override;

    // Whether the listener is connected and listening.
    bool listening() const { return listening_; }
    // Notices applied so far, for tests.
    int applied() const { return applied_; }
    std::chrono::milliseconds pingInterval{20000};
    std::chrono::milliseconds reconnectInterval{3000};

signals:
    // The store has taken another workstation's changes.
    void changesApplied();
    // A batch of notices has been read and applied, kept for the end of a
    // command, or dropped before the first load (which reads their rows).
    void noticesHandled();
    // The listener lost its connection, or has it again.
    void listeningChanged(bool listening);

private:
    // Runs `work` with the listener on a worker, then `then` back here.
    void onWorker(std::function<void(ChangeListener&)> work, std::function<void()> then);
    void connectListener(bool catchUp);
    void watchSocket();
    void socketReady();
    void readNotices(std::vector<ChangeNotice> notices);
    void apply(std::function<void()> change);
    // `why` for the operator, `logged` (the technical line) for the log.
    void lost(const QString& why, const QString& logged);
    bool ours() const;

    DevicleForm::MyForm& form_;
    Objects& store_;
    DatabaseStorage& storage_;
    std::string conninfo_, password_;
    std::shared_ptr<ChangeListener> listener_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer ping_, retry_;
    bool working_ = false; // a worker has the listener
    bool listening_ = false;
    bool announcedLoss_ = false;
    // Where the next catch-up starts: every transaction older than it has
    // been applied here (or by the store's own reads, DatabaseStore::
    // catchUpFrom).
    long long catchUpFrom_ = 0;
    int applied_ = 0;
    std::vector<std::function<void()>> waiting_; // changes kept while a command runs
};
