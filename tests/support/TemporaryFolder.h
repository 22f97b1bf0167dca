#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A fresh, empty folder of the test's own under the system's temporary
// folder (or under `under`), removed with everything in it when the test
// ends. Tests write only here, never into the source tree.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const QString& under = QString())
        : dir_((under.isEmpty() ? QDir::tempPath() : under) +
               QStringLiteral("/appliance-test-XXXXXX")) {}

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    // Writes the bytes as the whole file, or fails the test.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
    }
    // The file's bytes, or "<missing>" when it cannot be read.
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

private:
    QTemporaryDir dir_;
};

// Makes a folder the working directory, where the program looks for its
// category files, until enter() is undone by leave() or the destructor.
class WorkingDirectory {
public:
    WorkingDirectory() = default;
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    ~WorkingDirectory() { leave(); }

    // Returns false, leaving the working directory as it was, when the
    // folder cannot be entered.
    [[nodiscard]] bool enter(const QString& path) {
        const QString previous = QDir::currentPath();
        if (!QDir::setCurrent(path))
            return false;
        if (previous_.isEmpty())
            previous_ = previous;
        return true;
    }
    void leave() {
        if (!previous_.isEmpty())
            QDir::setCurrent(previous_);
        previous_.clear();
    }

private:
    QString previous_;
};
