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

// Counts the lines that start at or after `from` and end by `to`: those
// with non-ASCII bytes, by how they read.
void countLines(int fd, qint64 from, qint64 to, EncodingTally& tally) {
    QByteArray line;
    for (qint64 at = from; at < to;) {
        const QByteArray block = readAt(fd, at, std::min(blockSize, to - at));
        if (block.isEmpty())
            break;
        qsizetype start = 0;
        for (qsizetype lf = block.indexOf('\n'); start < block.size();
             lf = block.indexOf('\n', start)) {
            const qsizetype end = lf < 0 ? block.size() : lf;
            line.append(block.constData() + start, end - start);
            if (lf < 0)
                break;
            tallyLine(tally, line);
            line.clear();
            start = lf + 1;
        }
        at += block.size();
    }
    tallyLine(tally, line);
}

} // namespace

void tallyLine(EncodingTally& tally, QByteArrayView line) {
    if (std::none_of(line.begin(), line.end(), isNonAscii))
        return;
    const std::string_view bytes(line.data(), std::size_t(line.size()));
    if (classifyLine(bytes) == LineClass::Windows1251)
        tally.windows1251 = true;
    else
        tally.utf8 = true;
}

EncodingTally tallyOf(int fd, qint64 size, const EncodingTally& known) {
    EncodingTally tally = known;
    if (!known.known || known.size > quint64(size))
        tally = {};
    countLines(fd, qint64(tally.size), size, tally);
    tally.known = true;
    tally.size = quint64(size);
    return tally;
}

FileEncoding appendEncodingOf(int fd, qint64 size, const EncodingTally& known) {
    if (const auto mark = byteOrderMarkOf(readAt(fd, 0, std::min<qint64>(size, 4))))
        return mark->encoding;
    return tallyOf(fd, size, known).encoding();
}

EncodingTally tallyAppended(EncodingTally tally, QByteArrayView bytes, FileEncoding encoding,
                            qint64 size) {
    if (!tally.known)
        return {};
    const bool nonAscii = std::any_of(bytes.begin(), bytes.end(), isNonAscii);
    if (nonAscii && encoding == FileEncoding::Windows1251)
        tally.windows1251 = true;
    else if (nonAscii)
        tally.utf8 = true;
    tally.size = quint64(size);
    return tally;
}
