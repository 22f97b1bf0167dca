#include "AppendEncoding.h"

#include "FileFailure.h"
#include "LineEncoding.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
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
            // The save that reads names the file.
            FileFailure failure;
            failure.kind = FileFailure::Kind::SaveFailed;
            failure.error = errno;
            throw FileError(std::move(failure));
        }
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

bool isNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Counts the lines of bytes handed over block after block: those with
// non-ASCII bytes, by how they read. A line may span blocks.
class LineCounter {
public:
    explicit LineCounter(EncodingTally& tally) : tally_(tally) {}
    void feed(QByteArrayView block) {
        qsizetype start = 0;
        for (qsizetype lf = block.indexOf('\n'); start < block.size();
             lf = block.indexOf('\n', start)) {
            const qsizetype end = lf < 0 ? block.size() : lf;
            line_.append(block.data() + start, end - start);
            if (lf < 0)
                break;
            tallyLine(tally_, line_);
            line_.clear();
            start = lf + 1;
        }
    }
    // The last line, which no line feed ends.
    void finish() { tallyLine(tally_, line_); }

private:
    EncodingTally& tally_;
    QByteArray line_;
};

// Counts the lines that start at or after `from` and end by `to`.
void countLines(int fd, qint64 from, qint64 to, EncodingTally& tally) {
    LineCounter counter(tally);
    for (qint64 at = from; at < to;) {
        const QByteArray block = readAt(fd, at, std::min(blockSize, to - at));
        if (block.isEmpty())
            break;
        counter.feed(block);
        at += block.size();
    }
    counter.finish();
}

// The tally `known` brought up to `size` bytes: where it can go on, and
// counted afresh where it knows nothing or more than there is.
EncodingTally startOfTally(const EncodingTally& known, qint64 size) {
    if (!known.known || known.size > quint64(size))
        return {};
    return known;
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
    EncodingTally tally = startOfTally(known, size);
    countLines(fd, qint64(tally.size), size, tally);
    tally.known = true;
    tally.size = quint64(size);
    return tally;
}

EncodingTally tallyOf(QByteArrayView file, const EncodingTally& known) {
    EncodingTally tally = startOfTally(known, file.size());
    LineCounter counter(tally);
    counter.feed(file.sliced(qsizetype(tally.size)));
    counter.finish();
    tally.known = true;
    tally.size = quint64(file.size());
    return tally;
}

FileEncoding appendEncodingOf(int fd, qint64 size, const EncodingTally& known) {
    if (const auto mark = byteOrderMarkOf(readAt(fd, 0, std::min<qint64>(size, 4))))
        return mark->encoding;
    return tallyOf(fd, size, known).encoding();
}

FileEncoding appendEncodingOf(QByteArrayView file, const EncodingTally& known) {
    if (const auto mark = byteOrderMarkOf(file.first(std::min<qsizetype>(file.size(), 4))))
        return mark->encoding;
    return tallyOf(file, known).encoding();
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
