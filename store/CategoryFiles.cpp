/*
 * Loads a whole category file into memory and supplies the default file name of each category.
 * Failures become std::runtime_error with a Russian message that names the path. readCategoryFile
 * checks what the path leads to, opens it, checks the open descriptor again, lets readSideBySide
 * fetch the size fstat reported, then reads on serially to the real end of the file. Reads use
 * pread with explicit offsets, so the threads share one descriptor without sharing a file
 * position.
 */
#include "CategoryFiles.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw std::runtime_error(QStringLiteral("Файл «%1»: %2").arg(path, reason).toStdString());
}

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("это папка, а не файл");
    if (S_ISFIFO(mode))
        return QStringLiteral("это именованный канал, а не обычный файл");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("это устройство, а не обычный файл");
    if (S_ISSOCK(mode))
        return QStringLiteral("это сокет, а не обычный файл");
    return QStringLiteral("это не обычный файл");
}

// Reads the first `size` bytes of the file into `buffer`, in segments read
// side by side when the file is large: copying from the page cache into
// fresh memory costs mostly page faults, which spread over the cores.
// Returns how many bytes from the start it read; fewer than `size` when the
// file shrank meanwhile.
qsizetype readSideBySide(int fd, char* buffer, qsizetype size, const QString& path) {
    constexpr qsizetype segmentBytes = qsizetype{8} << 20;
    // With two or more cores, 20 MiB gives 20 / 8 = 2 segments of 10 MiB; anything under 16 MiB,
    // an empty file included, stays one segment and starts no thread. hardware_concurrency may
    // return 0, hence the inner max.
    const auto segments = static_cast<std::size_t>(std::clamp<qsizetype>(
        size / segmentBytes, 1, qsizetype(std::max(1u, std::thread::hardware_concurrency()))));
    const qsizetype step = size / qsizetype(segments);
    std::vector<qsizetype> got(segments, 0);
    // Each reader writes only its own slot, so no lock is needed. Errors are stored, not thrown,
    // because an exception leaving a jthread's function ends the process.
    std::vector<int> errors(segments, 0);
    const auto readSegment = [&](std::size_t s) {
        const qsizetype from = qsizetype(s) * step;
        // The last segment also takes the remainder of the division.
        const qsizetype to = s + 1 == segments ? size : from + step;
        qsizetype at = from;
        while (at < to) {
            const ssize_t n = ::pread(fd, buffer + at, std::size_t(to - at), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                errors[s] = errno;
                break;
            }
            if (n == 0)
                break;
            at += n;
        }
        got[s] = at - from;
    };
    {
        // Leaving this block joins the readers; only then may got and errors be read.
        std::vector<std::jthread> readers;
        for (std::size_t s = 1; s < segments; ++s)
            readers.emplace_back(readSegment, s);
        readSegment(0);
    }
    qsizetype done = 0;
    // Only an unbroken run from the start counts: segments of 10 MiB that got 10, 4 and 10 give
    // 14, and the caller resumes there.
    for (std::size_t s = 0; s < segments; ++s) {
        if (errors[s] != 0)
            fail(path, QStringLiteral("ошибка чтения: %1").arg(systemReason(errors[s])));
        done += got[s];
        const qsizetype expected = s + 1 == segments ? size - qsizetype(s) * step : step;
        if (got[s] < expected)
            break;
    }
    return done;
}

} // namespace

CategoryFileNames defaultCategoryFileNames() {
    CategoryFileNames names;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        // The traits' index places the name, so the order of the visit does not matter.
        names[CategoryTraits<Leaf>::index] = QString::fromUtf8(CategoryTraits<Leaf>::fileName);
    });
    return names;
}

void refuseNonRegularFile(const QString& path) {
    struct stat info {};
    // A path that stat cannot examine, such as a missing file, passes without complaint.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    if (!S_ISREG(info.st_mode))
        fail(path, kindOf(info.st_mode));
}

QByteArray readCategoryFile(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::stat(encoded.constData(), &info) != 0) {
        if (errno == ENOENT)
            fail(path, QStringLiteral("файл не найден"));
        fail(path, systemReason(errno));
    }
    if (!S_ISREG(info.st_mode))
        fail(path, kindOf(info.st_mode));

    // O_NONBLOCK so that a FIFO swapped in after the check cannot block us.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        fail(path, QStringLiteral("не удалось открыть: %1").arg(systemReason(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The path may have come to name another file since stat, so kind and size are taken again
    // from the descriptor.
    if (::fstat(fd, &info) != 0)
        fail(path, systemReason(errno));
    if (!S_ISREG(info.st_mode))
        fail(path, kindOf(info.st_mode));

    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(info.st_size));
    qsizetype done = readSideBySide(fd, bytes.data(), bytes.size(), path);
    for (;;) {
        // A full buffer must grow first, since a zero-length pread returns 0 just as the end of
        // the file does. A steady 100-byte file grows to 65636, reads 0 and is cut back to 100.
        if (done == bytes.size())
            bytes.resize(bytes.size() + 65536); // the file grew while we read it
        const ssize_t n =
            ::pread(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done), off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(path, QStringLiteral("ошибка чтения: %1").arg(systemReason(errno)));
        }
        if (n == 0)
            break;
        done += n;
    }
    bytes.resize(done);
    return bytes;
}
