#include "AppendEncoding.h"

#include "LineEncoding.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Read backwards a block at a time: a save looks at the end of the file
// only, however long the file has grown.
constexpr qint64 blockSize = qint64(64) * 1024;

// The bytes from `offset` up to `n` of them; fewer only when the file ends
// sooner.
QByteArray readAt(int fd, qint64 offset, qint64 n) {
    QByteArray bytes(n, Qt::Uninitialized);
    qint64 done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, bytes.data() + done, std::size_t(n - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            throw std::runtime_error(std::string("не удалось прочитать файл категории: ") +
                                     std::strerror(errno));
        }
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

bool isNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

} // namespace

FileEncoding appendEncodingOf(int fd, qint64 size) {
    if (const auto mark = byteOrderMarkOf(readAt(fd, 0, std::min<qint64>(size, 4))))
        return mark->encoding;

    // The last byte with the high bit set ends the last line that is not
    // plain ASCII; what follows it in that line is ASCII, which does not
    // change the line's class.
    QByteArray block;
    qint64 blockStart = size;
    qint64 last = -1;
    while (blockStart > 0 && last < 0) {
        const qint64 end = blockStart;
        blockStart = std::max<qint64>(0, end - blockSize);
        block = readAt(fd, blockStart, end - blockStart);
        const auto found = std::find_if(block.crbegin(), block.crend(), isNonAscii);
        if (found != block.crend())
            last = blockStart + (block.crend() - found) - 1;
    }
    if (last < 0)
        return FileEncoding::Utf8;

    // Back to the line's start, which may lie in earlier blocks.
    qint64 start = -1;
    if (const qsizetype lf = block.lastIndexOf('\n', last - blockStart); lf >= 0)
        start = blockStart + lf + 1;
    for (qint64 end = blockStart; start < 0 && end > 0;) {
        const qint64 from = std::max<qint64>(0, end - blockSize);
        if (const qsizetype lf = readAt(fd, from, end - from).lastIndexOf('\n'); lf >= 0)
            start = from + lf + 1;
        end = from;
    }
    start = std::max<qint64>(start, 0);
    const QByteArray line = start >= blockStart ? block.sliced(start - blockStart, last + 1 - start)
                                                : readAt(fd, start, last + 1 - start);
    const std::string_view bytes(line.constData(), std::size_t(line.size()));
    return classifyLine(bytes) == LineClass::Windows1251 ? FileEncoding::Windows1251
                                                         : FileEncoding::Utf8;
}
