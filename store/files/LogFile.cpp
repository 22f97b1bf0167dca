#include "LogFile.h"

#include "StateFolder.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

LogFile::LogFile(QString path, qint64 limit) : path_(std::move(path)), limit_(limit) { open(); }

LogFile::~LogFile() {
    // Every line was written whole; a close's failure loses nothing more.
    if (fd_ >= 0)
        (void)::close(fd_);
}

void LogFile::open() {
    fd_ = ::open(QFile::encodeName(path_).constData(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    struct stat info {};
    // A file there already, left by an older program or the user, is
    // narrowed to the user alone; one that is no regular file is let go.
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) ||
        ((info.st_mode & 0777) != 0600 && ::fchmod(fd_, 0600) != 0)) {
        error_ = S_ISREG(info.st_mode) ? errno : EINVAL;
        (void)::close(fd_); // opened for nothing: no byte was written
        fd_ = -1;
        return;
    }
    size_ = info.st_size;
}

void LogFile::write(const QByteArray& line) {
    const std::lock_guard lock(mutex_);
    if (fd_ >= 0 && size_ > 0 && size_ + line.size() + 1 > limit_) {
        (void)::close(fd_); // every line in it was written whole
        fd_ = -1;
        const QByteArray kept = QFile::encodeName(path_ + QStringLiteral(".1"));
        if (::rename(QFile::encodeName(path_).constData(), kept.constData()) != 0) {
            error_ = errno;
            return;
        }
        open();
    }
    if (fd_ < 0)
        return;
    const QByteArray whole = line + '\n';
    qsizetype done = 0;
    while (done < whole.size()) {
        const ssize_t n = ::write(fd_, whole.constData() + done, std::size_t(whole.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    size_ += done;
}

int LogFile::error() const {
    const std::lock_guard lock(mutex_);
    return error_;
}

QString desktopLogPath() { return programStateFolder() + QStringLiteral("/log"); }

namespace {

LogFile* desktopLog = nullptr;

void writeMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray line = qFormatLogMessage(type, context, message).toUtf8();
    // stderr is the terminal's or the session's journal: a line it cannot
    // take has nowhere else to go.
    (void)std::fprintf(stderr, "%s\n", line.constData());
    if (desktopLog)
        desktopLog->write(line);
}

} // namespace

void installDesktopLog() {
    qSetMessagePattern(QStringLiteral(
        "%{time yyyy-MM-dd hh:mm:ss.zzz} "
        "%{if-debug}debug%{endif}%{if-info}info%{endif}%{if-warning}warning%{endif}"
        "%{if-critical}critical%{endif}%{if-fatal}fatal%{endif} %{category}: %{message}"));
    // Without a state folder the log goes to stderr alone.
    if (makePrivateStateFolder(programStateFolder()) == 0)
        desktopLog = new LogFile(desktopLogPath()); // NOLINT: lives as long as the process
    qInstallMessageHandler(writeMessage);
}
