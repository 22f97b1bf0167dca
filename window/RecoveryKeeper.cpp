#include "RecoveryKeeper.h"

#include "Objects.h"
#include "RecordStorage.h"
#include "SaveJournal.h"
#include "WindowLog.h"

#include <stdexcept>

void RecoveryKeeper::use(std::unique_ptr<recovery::RecoveryFile> file) {
    file_ = std::move(file);
    stale = file_ && store.pendingCount() > 0;
    bringInStep();
}

void RecoveryKeeper::protectAdded(int category) {
    if (!file_)
        return;
    try {
        if (stale)
            file_->rewrite(recovery::pendingEntries(store));
        else
            file_->append({recovery::entryOf(store, category, store.size(category) - 1)});
        stale = false;
    } catch (const std::exception& e) {
        stale = true;
        qCWarning(windowLog).noquote() << "recovery file not written -" << e.what();
        throw std::runtime_error(
            (QStringLiteral("Запись добавлена, но не записана в файл восстановления: при сбое "
                            "программы она пропадёт. Сохраните записи в файлы категорий. ") +
             QString::fromUtf8(e.what()))
                .toStdString());
    }
}

void RecoveryKeeper::pendingChanged() {
    if (!file_)
        return;
    stale = true;
    bringInStep();
}

void RecoveryKeeper::bringInStep() {
    if (!file_ || !stale)
        return;
    try {
        file_->rewrite(recovery::pendingEntries(store));
        stale = false;
    } catch (const std::exception& e) {
        // Tried again on the next add or save; the failure dialog's note
        // says meanwhile that quitting loses the records.
        qCWarning(windowLog).noquote() << "recovery file not rewritten -" << e.what();
    }
}

void RecoveryKeeper::restorePending(const std::vector<recovery::Entry>& entries) {
    if (entries.empty())
        return;
    if (file_) {
        std::vector<recovery::Entry> all = recovery::pendingEntries(store);
        all.insert(all.end(), entries.begin(), entries.end());
        file_->rewrite(all);
        stale = false;
    }
    recovery::pushPending(store, entries);
}

void RecoveryKeeper::forgetSettled(const std::vector<SettledJournal>& settled) {
    // This window's own file is left: its records are still pending here.
    // What cannot be dropped is offered again at a start; the operator sees
    // it there and can decline.
    for (const QString& failure :
         recovery::forgetSettledBatches(settled, file_ ? file_->path() : QString()))
        qCWarning(windowLog).noquote()
            << "settled batch not dropped from its recovery file -" << failure;
}

void RecoveryKeeper::discard() {
    if (!file_)
        return;
    try {
        file_->remove();
    } catch (const std::exception& e) {
        // Left behind, it is offered at the next start, which the operator
        // can decline; the window closes either way.
        qCWarning(windowLog).noquote() << "recovery file not removed -" << e.what();
    }
}

SaveOptions RecoveryKeeper::saveHooks() {
    droppedBySave = false;
    SaveOptions options;
    if (!file_)
        return options;
    // Each record leaves the recovery file once it is on the disk in its
    // category file, not before: a crash in between keeps it in one of them.
    options.journalNote = file_->path();
    // Which batch is about to go in, so that a start after a crash finds it
    // in the file and does not offer its records again.
    options.beforeAppend = [keeper = shared_from_this()](int category, qint64 offset,
                                                         const QByteArray& batch,
                                                         std::size_t records) {
        try {
            keeper->file_->markBatch(recovery::batchOf(category, offset, batch, records));
        } catch (const std::exception& e) {
            // Then the start may offer them again; the operator sees them.
            qCWarning(windowLog).noquote() << "recovery batch mark not written -" << e.what();
        }
    };
    options.whenDurable =
        [keeper = shared_from_this()](const std::array<std::size_t, CategoryCount>& counts) {
            keeper->droppedBySave = true;
            try {
                keeper->file_->dropSaved(counts);
            } catch (const std::exception& e) {
                keeper->stale = true;
                qCWarning(windowLog).noquote()
                    << "saved records not dropped from the recovery file -" << e.what();
            }
        };
    return options;
}

void RecoveryKeeper::afterSave(const SaveSummary& summary) {
    // Should the save have finished without calling whenDurable, the
    // window drops what it wrote itself.
    if (file_ && !droppedBySave && summary.total() > 0) {
        try {
            file_->dropSaved(summary.written);
        } catch (const std::exception& e) {
            stale = true;
            qCWarning(windowLog).noquote()
                << "saved records not dropped from the recovery file -" << e.what();
        }
    }
    forgetSettled(summary.settled);
    bringInStep();
}

std::unique_ptr<recovery::RecoveryFile> recoveryFileFor(const StoragePlace& place) {
    if (place.database)
        return std::make_unique<recovery::RecoveryFile>(
            recovery::RecoveryFile::Database{place.remembered});
    return std::make_unique<recovery::RecoveryFile>(place.folder);
}
