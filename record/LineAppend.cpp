#include "LineAppend.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void fail(const QString& path, const char* what, int error) {
    throw std::runtime_error(
        QStringLiteral("Не удалось %1 файл «%2»: %3")
            .arg(QString::fromUtf8(what), path, QString::fromLocal8Bit(std::strerror(error)))
            .toStdString());
}

} // namespace

void appendLineToFile(const QString& path, const QByteArray& line) {
    const QByteArray encodedPath = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO in the file's place must not hang the caller.
    FileDescriptor fd(::open(encodedPath.constData(),
                             O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644));
    if (fd.get() < 0)
        fail(path, "открыть для записи", errno);

    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail(path, "открыть для записи", errno);
    if (!S_ISREG(info.st_mode))
        fail(path, "открыть для записи", EINVAL);

    QByteArray bytes;
    if (info.st_size > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, info.st_size - 1) != 1)
            fail(path, "прочитать", errno);
        if (last != '\n')
            bytes = "\r\n";
    }
    bytes += line;

    const ssize_t written = ::write(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
    if (written != static_cast<ssize_t>(bytes.size())) {
        int error = written < 0 ? errno : ENOSPC;
        // Cut a short write back off; if even that fails, the message below
        // is all that can still be done.
        if (written > 0 && ::ftruncate(fd.get(), info.st_size) != 0)
            error = errno;
        fail(path, "записать в", error);
    }
}
