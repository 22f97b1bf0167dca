#include "ProgramLife.h"

#include "CategoryInfo.h"
#include "CategorySave.h"
#include "CommandGuard.h"
#include "MyForm.h"
#include "RecoveryFile.h"
#include "RecoveryKeeper.h"
#include "RecoveryLeftovers.h"
#include "RussianCounts.h"
#include "ThreadPool.h"
#include "WindowLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThreadPool>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace DevicleForm {

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    // Nothing else is safe here; a full pipe already holds a request.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void quitOnTerminationSignals(QCoreApplication& app) {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without the pipe the signals keep their default: the file stays anyway
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        // exit() also ends the loops of a running command or an open
        // question; none of them removes the recovery file.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

void reserveQtPoolThreads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = std::max(1, pool->maxThreadCount());
    // Image conversions and scaling wait on a semaphore for their parts;
    // with as many threads as the pool may have, all kept for good, a part
    // that finds every thread busy waits for one instead of needing a new one.
    pool->setExpiryTimeout(-1);
    pool->setStackSize(256 * 1024);
    // Each thread holds on until all have started, so that none is reused
    // for the next one's job.
    // A job left queued runs later, so they share the semaphores.
    auto started = std::make_shared<QSemaphore>();
    auto go = std::make_shared<QSemaphore>();
    for (int i = 0; i < threads; ++i) {
        pool->start([started, go] {
            started->release();
            go->acquire();
        });
    }
    // A thread that could not start never reports; the rest are let go.
    started->tryAcquire(threads, 5000);
    go->release(threads);
    // The workers of loads, saves, sorts and filters, likewise started now
    // and kept: a command later needs no new thread but its own.
    ThreadPool::shared();
}

namespace {

// A save cut short settles first, so that a batch that did reach its file is
// not offered again from the recovery file that still holds it. It runs as a
// job of the shown window, whose event loop goes on meanwhile: a lock that
// another window or program holds is waited for with a message and
// «Отмена», and a signal ends the program at once. False when the program
// is ending meanwhile (a signal, a lost display).
bool settleLeftoverSaves(MyForm& form, StartReport& report) {
    struct Settling {
        bool ended = false;
        bool cancelled = false;
        std::vector<SettledJournal> settled;
        QEventLoop wait;
    };
    auto settling = std::make_shared<Settling>();
    form.settleAtStart([settling](const std::vector<SettledJournal>& settled, bool cancelled) {
        settling->settled = settled;
        settling->cancelled = cancelled;
        settling->ended = true;
        settling->wait.quit();
    });
    if (!settling->ended)
        settling->wait.exec();
    if (!settling->ended)
        return false;
    for (const SettledJournal& journal : settling->settled)
        report.settled << messages::settledJournalText(journal);
    qCInfo(windowLog).noquote() << QStringLiteral("start - %1 journals settled%2")
                                       .arg(settling->settled.size())
                                       .arg(settling->cancelled ? QStringLiteral(", then cancelled")
                                                                : QString());
    if (settling->cancelled)
        report.settled << QStringLiteral("Завершение прерванных сохранений отменено: журналы "
                                         "остались и будут применены при следующей загрузке "
                                         "или сохранении.");
    const QStringList notDropped = recovery::forgetSettledBatches(settling->settled);
    for (const QString& failure : notDropped)
        qCWarning(windowLog).noquote()
            << "settled batch not dropped from its recovery file -" << failure;
    report.settled << notDropped;
    return true;
}

// The recovery files that windows in this folder left with records in
// them. A batch that reached its category file (settled by whichever
// account) is not offered again; a file with nothing left goes.
std::vector<recovery::Leftover> leftoversToOffer(const recovery::RecoveryFile& own,
                                                 const CategoryFileNames& files,
                                                 StartReport& report) {
    std::vector<recovery::Leftover> found;
    try {
        found = recovery::leftovers(own.directory(), own.self());
    } catch (const std::exception& e) {
        qCWarning(windowLog).noquote() << "recovery files not read -" << e.what();
        report.settled << QString::fromUtf8(e.what());
    }
    std::vector<recovery::Leftover> offered;
    for (recovery::Leftover& leftover : found) {
        recovery::dropBatchesInFiles(leftover.contents, files);
        if (!leftover.contents.entries.empty()) {
            report.offered += leftover.contents.entries.size();
            offered.push_back(std::move(leftover));
        } else if (leftover.contents.damagedLines == 0) {
            // A window that had saved everything before it was killed.
            QFile::remove(leftover.path);
        }
    }
    return offered;
}

enum class Offer { Restore, Decline, Unanswered };

Offer askToRestore(MyForm& form, const recovery::RecoveryFile& own, std::size_t offered) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Несохранённые записи"),
                    QStringLiteral("Найдено несохранённых записей: %1 (последний запуск "
                                   "завершился аварийно). Восстановить?")
                        .arg(countText(offered)),
                    QMessageBox::NoButton, &form);
    box.setInformativeText(
        QStringLiteral(
            "Восстановленные записи снова станут несохранёнными: сохраните их кнопкой «Сохранить в "
            "файл». Если не восстанавливать, файл с ними останется в папке %1.")
            .arg(QDir::toNativeSeparators(own.directory())));
    QPushButton* restore = box.addButton(QStringLiteral("Восстановить"), QMessageBox::AcceptRole);
    QPushButton* decline =
        box.addButton(QStringLiteral("Не восстанавливать"), QMessageBox::RejectRole);
    box.setDefaultButton(restore);
    box.setEscapeButton(decline);
    box.exec();
    if (box.clickedButton() == restore)
        return Offer::Restore;
    return box.clickedButton() == decline ? Offer::Decline : Offer::Unanswered;
}

// Kept aside rather than deleted: the records may still be wanted.
void setAsideDeclined(const std::vector<recovery::Leftover>& offered, StartReport& report) {
    for (const recovery::Leftover& leftover : offered) {
        try {
            report.setAsideAs = recovery::setAside(leftover.path);
        } catch (const std::exception& e) {
            qCWarning(windowLog).noquote() << "recovery file not set aside -" << e.what();
            report.settled << QString::fromUtf8(e.what());
        }
    }
}

// Each file is first renamed to this window's name, so that a second start
// at the same moment cannot restore it too; its records become pending here.
void restoreOffered(MyForm& form, const recovery::RecoveryFile& own,
                    const std::vector<recovery::Leftover>& offered, StartReport& report) {
    std::vector<QString> claimed;
    std::vector<recovery::Entry> entries;
    for (const recovery::Leftover& leftover : offered) {
        try {
            const std::optional<QString> mine = recovery::claim(leftover.path, own.self());
            if (!mine)
                continue;
            claimed.push_back(*mine);
            recovery::Contents contents = recovery::readFile(*mine);
            recovery::dropBatchesInFiles(contents, form.filenames);
            entries.insert(entries.end(), contents.entries.begin(), contents.entries.end());
        } catch (const std::exception& e) {
            qCWarning(windowLog).noquote() << "recovery file not claimed -" << e.what();
            report.settled << QString::fromUtf8(e.what());
        }
    }
    const bool restored = runGuarded(
        &form, [&] { form.restorePending(entries); },
        [] {
            return QStringLiteral("Найденные записи остались в файле восстановления и будут "
                                  "предложены при следующем запуске.");
        });
    if (!restored)
        return;
    report.restored = entries.size();
    qCInfo(windowLog) << "recovery done -" << entries.size() << "records restored";
    // Only once they are in this window's own file.
    for (const QString& path : claimed)
        QFile::remove(path);
    report.settled << QStringLiteral("Восстановлено несохранённых записей: %1.")
                          .arg(countText(entries.size()));
}

} // namespace

StartReport startRecovery(MyForm& form) {
    StartReport report;
    if (!settleLeftoverSaves(form, report))
        return report; // the program is ending
    std::unique_ptr<recovery::RecoveryFile> file = recoveryFileFor(form.currentStorage().place());
    const recovery::RecoveryFile& own = *file;
    const std::vector<recovery::Leftover> offered = leftoversToOffer(own, form.filenames, report);
    form.useRecoveryFile(std::move(file));
    if (!offered.empty()) {
        qCInfo(windowLog) << "recovery offered -" << report.offered << "records in"
                          << offered.size() << "files";
        const Offer answer = askToRestore(form, own, report.offered);
        if (answer == Offer::Restore) {
            restoreOffered(form, own, offered, report);
        } else {
            // Closed without an answer (a signal ended the program), the
            // files stay as they are and are offered again.
            if (answer == Offer::Decline)
                setAsideDeclined(offered, report);
            qCInfo(windowLog) << "recovery"
                              << (answer == Offer::Decline ? "declined" : "left unanswered");
        }
    }
    form.showStartNotes(report.settled);
    return report;
}

} // namespace DevicleForm
