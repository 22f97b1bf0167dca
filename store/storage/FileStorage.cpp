/*
 * Loads, saves and settles the category files through task objects that split the work into steps.
 * Making a load or save task reads what it needs from the store, run does the file work without
 * the store, and finish brings the result into it. The results pass between the steps in the
 * task's members, so run has to complete before finish. Settling takes no store at all and gives
 * its outcome through settled().
 */
#include "FileStorage.h"

#include "FolderPresence.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>
#include <utility>

namespace {

class FileLoad final : public LoadTask {
public:
    FileLoad(const CategoryFileNames& names, const Objects& store)
        : names_(names), refreshed_(categoriesToRefresh(store)) {
        // Taken while the store is at hand: run gets no store and works from `refreshed_` and
        // `options_` alone.
        options_.known = knownRanges(store);
    }
    void run(const WorkControl& control) override {
        loaded_ = loadCategoryFiles(names_, control, options_);
        // Files read before are refreshed from their bytes as they are now.
        snapshots_ = takeSnapshots(names_, refreshed_);
    }
    LoadReport finish(Objects& store) override {
        LoadReport report;
        // The records are moved out, so one run serves one finish. The summary is passed by
        // address here and only then moved into the report; the two steps cannot change places.
        report.refresh =
            appendOrRefresh(store, std::move(loaded_.records), snapshots_, &loaded_.summary);
        report.summary = std::move(loaded_.summary);
        return report;
    }

private:
    CategoryFileNames names_;
    std::array<bool, CategoryCount> refreshed_;
    LoadOptions options_;
    LoadResult loaded_;
    std::array<FileSnapshot, CategoryCount> snapshots_;
};

// The lines are taken from the store when the task begins, on its own
// thread; the worker only writes them.
class FileSave final : public SaveTask {
public:
    FileSave(const CategoryFileNames& names, const Objects& store, SaveOptions options)
        : names_(names), plan_(planSave(store)), options_(std::move(options)) {}
    void run(const WorkControl& control) override {
        written_ = writeSave(plan_, names_, control, options_);
    }
    SaveSummary finish(Objects& store) override { return applySave(store, written_); }

private:
    CategoryFileNames names_;
    SavePlan plan_;
    SaveOptions options_;
    SaveOutcome written_;
};

class FileSettle final : public SettleTask {
public:
    explicit FileSettle(const CategoryFileNames& names) : names_(names) {}
    void run(const WorkControl& control) override {
        settled_ = settleLeftoverJournals(names_, control, &settled_);
    }
    const std::vector<SettledJournal>& settled() const override { return settled_; }

private:
    CategoryFileNames names_;
    std::vector<SettledJournal> settled_;
};

} // namespace

FileStorage::FileStorage(CategoryFileNames fileNames) : fileNames_(std::move(fileNames)) {}

StoragePlace FileStorage::place() const {
    StoragePlace place;
    place.folder = QDir::currentPath();
    place.remembered = place.folder;
    return place;
}

QStringList FileStorage::missingSources() const {
    QStringList missing;
    for (const QString& name : fileNames_) {
        if (!QFileInfo::exists(name))
            missing << name;
    }
    return missing;
}

void FileStorage::createSources() {
    // NewOnly makes the open fail for an existing file, which counts as success here; only a name
    // that still does not exist throws. Files made earlier in the loop stay: if the third name
    // fails, the first two remain and a later call passes over them.
    for (const QString& name : fileNames_) {
        QFile file(name);
        // Never over a file that appeared meanwhile.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !QFileInfo::exists(name)) {
            throw std::runtime_error(
                QStringLiteral("Не удалось создать файл «%1»: система сообщила «%2».")
                    .arg(QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath()),
                         file.errorString())
                    .toStdString());
        }
    }
}

std::unique_ptr<LoadTask> FileStorage::beginLoad(const Objects& store) {
    return std::make_unique<FileLoad>(fileNames_, store);
}

// Has to come before beginSave, which copies the pending lines out of the store: a later refresh
// would not reach that plan.
void FileStorage::refreshBeforeSave(Objects& store) { refreshChangedFiles(store, fileNames_); }

ConflictSource FileStorage::conflictSource() const {
    ConflictSource source;
    const std::optional<OtherWindow> other = windowHoldingFolder(QDir::currentPath());
    // This process's own hold on the folder is no conflict; `source` then keeps its default kind.
    if (other && other->pid != QCoreApplication::applicationPid()) {
        source.kind = ConflictSource::Kind::OtherWindow;
        source.user = other->user;
        source.host = other->host;
    }
    return source;
}

std::unique_ptr<SaveTask> FileStorage::beginSave(const Objects& store, const SaveOptions& options) {
    return std::make_unique<FileSave>(fileNames_, store, options);
}

std::unique_ptr<SettleTask> FileStorage::beginSettle() {
    return std::make_unique<FileSettle>(fileNames_);
}
