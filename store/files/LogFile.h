#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <mutex>

// The program's log on the disk: lines appended to one file of mode 0600
// (the paths and counts it holds are the operator's business alone), opened
// without following a link. Once the file has passed `limit` bytes it
// becomes "<path>.1" (replacing an older one) and a new file begins, so that
// the log never takes more than about twice the limit. Safe to call from any
// thread; a file that cannot be opened or written is left alone and the
// line is dropped (the log also goes to stderr).
class LogFile {
public:
    static constexpr qint64 defaultLimit = qint64(4) * 1024 * 1024;

    explicit LogFile(QString path, qint64 limit = defaultLimit);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends `line` and a line end.
    void write(const QByteArray& line);
    // 0, or the error number of the last open or write that failed.
    int error() const;

private:
    void open();

    mutable std::mutex mutex_;
    QString path_;
    qint64 limit_;
    int fd_ = -1;
    qint64 size_ = 0;
    int error_ = 0;
};

// The file the desktop program logs to: "log" in the state folder.
QString desktopLogPath();

// Sends every message of the process to stderr and to the desktop log
// (made with the state folder where missing), one line each with its time,
// level and category. For the program's start, not for tests.
void installDesktopLog();
