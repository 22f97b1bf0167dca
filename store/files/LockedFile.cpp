#include "LockedFile.h"

#include "FileFailure.h"
#include "FolderPresence.h"
#include "SystemError.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

void FileHandle::reset() {
    // Whatever was written through it was flushed where it had to be (the
    // writers fdatasync before they count a write), and a close that fails
    // still frees the descriptor: there is nothing left to do about it.
    if (fd_ >= 0)
        (void)::close(fd_);
    fd_ = -1;
}

namespace {

// Calls writeSome(from, count, done) until all of `bytes` is written; 0, or
// the error number. A write that takes nothing is a full disk, not a loop.
template <class WriteSome> int writeAll(QByteArrayView bytes, WriteSome writeSome) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = writeSome(bytes.data() + done, std::size_t(bytes.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

} // namespace

int writeWhole(int fd, QByteArrayView bytes) {
    return writeAll(bytes, [fd](const char* from, std::size_t count, qsizetype) {
        return ::write(fd, from, count);
    });
}

int overwriteWhole(int fd, QByteArrayView bytes) {
    // Under O_APPEND every write goes to the end: dropped for the rewrite.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)
        return errno;
    int error = 0;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        error = errno;
    if (error == 0)
        error = writeWhole(fd, bytes);
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    // Putting O_APPEND back cannot fail where taking it off did not; the
    // bytes are on the disk whatever it answers.
    (void)::fcntl(fd, F_SETFL, flags);
    return error;
}

namespace {

// Writes all of `bytes` at `offset`; 0, or the error number.
int writeWholeAt(int fd, QByteArrayView bytes, qint64 offset) {
    return writeAll(bytes, [fd, offset](const char* from, std::size_t count, qsizetype done) {
        return ::pwrite(fd, from, count, off_t(offset + done));
    });
}

// Reads [from, to) of the file; the error number on failure.
int readRange(int fd, qint64 from, qint64 to, QByteArray& out) {
    out.resize(qsizetype(to - from));
    qint64 done = 0;
    while (done < to - from) {
        const ssize_t n =
            ::pread(fd, out.data() + done, std::size_t(to - from - done), off_t(from + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        done += n;
    }
    out.resize(qsizetype(done));
    return 0;
}

int sizeOf(int fd, qint64& size) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    size = info.st_size;
    return 0;
}

int carryOver(int fd, QByteArrayView content, qint64 oldSize, qint64& carried) {
    const qint64 newSize = content.size();
    const qint64 growth = newSize - oldSize;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    if (growth > 0) {
        if (::fcntl(fd, F_SETFL, flags | O_APPEND) != 0)
            return errno;
        if (const int error = writeWhole(fd, QByteArray(qsizetype(growth), '\n')))
            return error;
        const off_t roomEnd = ::lseek(fd, 0, SEEK_CUR);
        if (roomEnd < 0)
            return errno;
        // A file cut shorter meanwhile by a program that takes no lock has
        // nothing appended to carry.
        const qint64 roomStart = std::max<qint64>(roomEnd - growth, oldSize);
        // What was appended before the room goes after the new content;
        // what came after it is in its place already.
        QByteArray before;
        if (const int error = readRange(fd, oldSize, roomStart, before))
            return error;
        // pwrite would append under O_APPEND.
        if (::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)
            return errno;
        if (const int error = writeWholeAt(fd, content, 0))
            return error;
        if (const int error = writeWholeAt(fd, before, newSize))
            return error;
        qint64 size = 0;
        if (const int error = sizeOf(fd, size))
            return error;
        carried = size - newSize;
        return 0;
    }
    if (::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)
        return errno;
    if (const int error = writeWholeAt(fd, content, 0))
        return error;
    // The appended bytes down after the new content, as long as more come.
    qint64 readFrom = oldSize, writeTo = newSize;
    for (;;) {
        qint64 size = 0;
        if (const int error = sizeOf(fd, size))
            return error;
        if (size <= readFrom)
            break;
        QByteArray appended;
        if (const int error = readRange(fd, readFrom, size, appended))
            return error;
        if (const int error = writeWholeAt(fd, appended, writeTo))
            return error;
        readFrom += appended.size();
        writeTo += appended.size();
    }
    carried = writeTo - newSize;
    if (writeTo < readFrom && ::ftruncate(fd, off_t(writeTo)) != 0)
        return errno;
    return 0;
}

} // namespace

int overwriteKeepingAppended(int fd, QByteArrayView content, qint64 oldSize, qint64* carried) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    qint64 moved = 0;
    int error = carryOver(fd, content, oldSize, moved);
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    // As in overwriteWhole: the flags as they were, the bytes flushed anyway.
    (void)::fcntl(fd, F_SETFL, flags);
    if (carried)
        *carried = moved;
    return error;
}

int syncFolder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    // Read-only: a failed close loses nothing that fsync did not say.
    (void)::close(fd);
    return error;
}

WorkWait lockWaitFor(const QString& path) {
    const QFileInfo file(fullPath(path));
    WorkWait wait;
    wait.kind = WorkWait::Kind::FileLock;
    wait.file = file.fileName();
    if (const std::optional<OtherWindow> other = windowHoldingFolder(file.absolutePath())) {
        wait.holderKnown = true;
        wait.holderUser = other->user;
        wait.holderHost = other->host;
    }
    return wait;
}

void unlockWholeFile(int fd) {
    struct flock request {};
    request.l_type = F_UNLCK;
    request.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLK, &request) != 0 && errno == EINTR) {
    }
}

void lockWholeFile(int fd, LockKind kind, const QString& path, const WorkControl& control,
                   const std::function<bool()>& cancelled) {
    const auto status = [&](const std::optional<WorkWait>& wait) {
        if (control.status)
            control.status(wait);
    };
    struct flock request {};
    request.l_type = kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0; // to the end of the file, however far it grows

    // Long enough that a save which merely follows another one says nothing.
    constexpr auto patience = 200ms;
    const auto start = std::chrono::steady_clock::now();
    auto pause = 1ms;
    bool told = false;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &request) == 0)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == ENOLCK || error == EOPNOTSUPP)
            break;
        if (error != EAGAIN && error != EACCES) {
            FileFailure failure;
            failure.kind = FileFailure::Kind::LockFailed;
            failure.path = fullPath(path);
            failure.error = error;
            throw FileError(std::move(failure));
        }
        if (cancelled())
            throw WorkCancelled();
        if (!told && std::chrono::steady_clock::now() - start >= patience) {
            status(lockWaitFor(path));
            told = true;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    if (told)
        status(std::nullopt);
}
