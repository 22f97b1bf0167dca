#pragma once

#include "CategoryFiles.h"
#include "CategoryLoad.h"
#include "Objects.h"
#include "TemporaryFolder.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A fresh directory holding the six category files by their usual names,
// addressed by absolute path so that tests need not change the working
// directory.
class CategoryDirectory {
public:
    explicit CategoryDirectory(const QString& under = QString()) : folder_(under) {
        for (int k = 0; k < CategoryCount; ++k)
            names_[k] = folder_.filePath(defaultCategoryFileNames()[k]);
    }

    bool isValid() const { return folder_.isValid(); }
    QString path() const { return folder_.path(); }
    const CategoryFileNames& names() const { return names_; }
    QString name(int category) const { return names_[category]; }
    std::string nativeName(int category) const {
        return QFile::encodeName(names_[category]).toStdString();
    }

    void write(int category, const QByteArray& bytes) const { writeFile(names_[category], bytes); }
    // Every category file, empty.
    void writeAllEmpty() const {
        for (int k = 0; k < CategoryCount; ++k)
            write(k, {});
    }
    // The file's bytes, or "<missing>" when it cannot be read.
    QByteArray read(int category) const { return readFile(names_[category]); }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        TemporaryFolder::writeFile(path, bytes);
    }
    static QByteArray readFile(const QString& path) { return TemporaryFolder::readFile(path); }

private:
    TemporaryFolder folder_;
    CategoryFileNames names_;
};

// The records of a load, put into a store of their own, where they can be
// walked by category.
inline Objects loadIntoStore(const CategoryFileNames& names, LoadSummary* summary = nullptr,
                             const LoadOptions& options = {}) {
    LoadResult result = loadCategoryFiles(names, {}, options);
    if (summary)
        *summary = result.summary;
    Objects store;
    appendLoaded(store, std::move(result.records));
    return store;
}
