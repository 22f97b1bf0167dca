#pragma once

#include "RecordStorage.h"

// The records in the six category files of the working folder: the program's
// storage for one computer, and the default. The names are relative to the
// working directory, as the window's `filenames` are.
class FileStorage final : public RecordStorage {
public:
    explicit FileStorage(CategoryFileNames fileNames = defaultCategoryFileNames());

    const CategoryFileNames& fileNames() const { return fileNames_; }
    void setFileNames(const CategoryFileNames& fileNames) { fileNames_ = fileNames; }

    StoragePlace place() const override;
    QStringList missingSources() const override;
    void createSources() override;
    std::unique_ptr<LoadTask> beginLoad(const Objects& store) override;
    void refreshBeforeSave(Objects& store) override;
    ConflictSource conflictSource() const override;
    std::unique_ptr<SaveTask> beginSave(const Objects& store, const SaveOptions& options) override;
    std::unique_ptr<SettleTask> beginSettle() override;

private:
    CategoryFileNames fileNames_;
};
