#include "CategoryFiles.h"

#include "MappedFile.h"

#include "FileFailure.h"
#include "LockedFile.h"
#include "ParallelJobs.h"
#include "SystemError.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(FileFailure::Kind kind, const QString& path, int error = 0,
                       mode_t fileKind = 0) {
    FileFailure failure;
    failure.kind = kind;
    failure.path = fullPath(path);
    failure.error = error;
    failure.fileKind = fileKind;
    throw FileError(std::move(failure));
}

// Reads the first `size` bytes of the file into `buffer`, in segments read
// side by side when the file is large: copying from the page cache into
// fresh memory costs mostly page faults, which spread over the cores. The
// segments are jobs of the process's pool, which the six files of a load
// share, so that however the files' sizes fall no more threads read than
// the process has CPUs.
// Returns how many bytes from the start it read; fewer than `size` when the
// file shrank meanwhile.
qsizetype readSideBySide(int fd, char* buffer, qsizetype size, const QString& path) {
    constexpr qsizetype segmentBytes = qsizetype{8} << 20;
    const auto segments = static_cast<std::size_t>(
        std::clamp<qsizetype>(size / segmentBytes, 1, qsizetype(workerCount(0))));
    const qsizetype step = size / qsizetype(segments);
    std::vector<qsizetype> got(segments, 0);
    std::vector<int> errors(segments, 0);
    const auto readSegment = [&](std::size_t s) {
        const qsizetype from = qsizetype(s) * step;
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
    runJobs(segments, 0, readSegment);
    qsizetype done = 0;
    for (std::size_t s = 0; s < segments; ++s) {
        if (errors[s] != 0)
            fail(FileFailure::Kind::ReadFailed, path, errors[s]);
        done += got[s];
        const qsizetype expected = s + 1 == segments ? size - qsizetype(s) * step : step;
        if (got[s] < expected)
            break;
    }
    return done;
}

} // namespace

void releaseMappedPages(std::string_view bytes) {
    static const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(bytes.data()) + page - 1) / page * page;
    const auto end = (std::uintptr_t(bytes.data()) + bytes.size()) / page * page;
    // Advice only: pages the system keeps cost memory, not correctness.
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

CategoryFileNames defaultCategoryFileNames() {
    CategoryFileNames names;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        names[CategoryTraits<Leaf>::index] = QString::fromUtf8(CategoryTraits<Leaf>::fileName);
    });
    return names;
}

namespace {

// Settles the journal that a save cut short left for the file, if any.
std::optional<SettledJournal> settleBeforeReading(const QString& path, int category,
                                                  const WorkControl& control,
                                                  const std::function<bool()>& cancelled) {
    if (!journalExists(path))
        return std::nullopt;
    FileHandle file(::open(QFile::encodeName(path).constData(),
                           O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    struct stat info {};
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt; // the read below says what is wrong, or reads as it is
    lockWholeFile(file.get(), LockKind::Exclusive, path, control, cancelled);
    return settleJournal(file.get(), path, category);
}

} // namespace

LockedCategoryFile openCategoryFile(const QString& path, int category, const WorkControl& control) {
    const auto cancelled = [&control] { return control.stop.stop_requested(); };
    LockedCategoryFile locked;
    locked.path = path;
    locked.settled = settleBeforeReading(path, category, control, cancelled);

    const QByteArray encoded = QFile::encodeName(path);
    // O_NONBLOCK so that a FIFO in the file's place cannot block us, and
    // O_NOFOLLOW so that a link there is refused rather than read through.
    FileHandle file(
        ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (!file.isOpen()) {
        const int error = errno;
        if (error == ENOENT)
            fail(FileFailure::Kind::Missing, path);
        if (const mode_t kind = kindOfFailedOpen(error))
            fail(FileFailure::Kind::NotRegularFile, path, 0, kind);
        fail(FileFailure::Kind::OpenFailed, path, error);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        fail(FileFailure::Kind::InspectFailed, path, errno);
    if (!S_ISREG(info.st_mode))
        fail(FileFailure::Kind::NotRegularFile, path, 0, info.st_mode & S_IFMT);
    lockWholeFile(file.get(), LockKind::Shared, path, control, cancelled);
    if (::fstat(file.get(), &info) != 0)
        fail(FileFailure::Kind::InspectFailed, path, errno);
    locked.size = info.st_size;
    locked.file = std::move(file);
    return locked;
}

CategoryFileContent readLockedFile(LockedCategoryFile&& locked, bool mapped) {
    CategoryFileContent content;
    content.settled = std::move(locked.settled);
    const QString& path = locked.path;
    FileHandle file = std::move(locked.file);
    // Up to the size the file had once its lock was granted: a file that
    // grows meanwhile (or a sparse one written further) is not chased.
    const qint64 fileSize = locked.size;

    QByteArray& bytes = content.bytes;
    if (mapped && fileSize > 0 && std::uintmax_t(fileSize) <= SIZE_MAX) {
        const auto size = std::size_t(fileSize);
        if (std::shared_ptr<MappedFile> mapping = MappedFile::map(file.get(), size)) {
            // The workers fault the pages in side by side; have the system
            // read ahead what is not in the page cache yet.
            // Advice only: without it the pages are read as they are faulted.
            (void)::madvise(const_cast<char*>(mapping->data()), size, MADV_WILLNEED);
            auto handle = std::make_shared<FileHandle>(std::move(file));
            content.mapping = std::shared_ptr<const MappedFile>(
                mapping.get(), [mapping, handle](const MappedFile*) mutable { mapping.reset(); });
            content.file = handle;
            bytes = QByteArray::fromRawData(mapping->data(), qsizetype(size));
            return content;
        }
        // A file system that cannot map the file is read as any other.
    }
    bytes.resize(static_cast<qsizetype>(fileSize));
    bytes.resize(readSideBySide(file.get(), bytes.data(), bytes.size(), path));
    return content;
}

CategoryFileContent readCategoryFile(const QString& path, int category, const WorkControl& control,
                                     bool mapped) {
    return readLockedFile(openCategoryFile(path, category, control), mapped);
}
