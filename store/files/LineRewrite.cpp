/*
 * Finds lines in the raw bytes of a file and splices changed bytes into them, without decoding the
 * text. Positions are byte offsets, and line ends are matched by whole code units, so a 0x0A byte
 * that is half of a UTF-16 character ends no line. applyLineEdits and movedOffset walk the edits
 * once, with offsets into the file before any edit, and need them in the order sortLineEdits
 * gives.
 */
#include "LineRewrite.h"

#include <algorithm>
#include <cstring>

namespace {

struct Units {
    int size = 1;
    bool bigEndian = false;
};

Units unitsOf(FileEncoding encoding) {
    switch (encoding) {
    case FileEncoding::Utf16LE:
        return {2, false};
    case FileEncoding::Utf16BE:
        return {2, true};
    case FileEncoding::Utf32LE:
        return {4, false};
    case FileEncoding::Utf32BE:
        return {4, true};
    default:
        return {1, false};
    }
}

// Needs u.size readable bytes at p. The bytes 0A 00 give 10 as little-endian and 0x0A00 as
// big-endian.
quint32 unitAt(const char* p, Units u) {
    quint32 value = 0;
    for (int i = 0; i < u.size; ++i) {
        const auto byte = quint32(static_cast<unsigned char>(p[u.bigEndian ? i : u.size - 1 - i]));
        value = (value << 8) | byte;
    }
    return value;
}

} // namespace

std::vector<LinePlace> recordLinesOf(QByteArrayView file, quint64 offset, quint64 length,
                                     FileEncoding encoding, BlankLines* blankLines) {
    std::size_t number = 0;
    const Units u = unitsOf(encoding);
    const char* const data = file.data();
    const quint64 end = std::min<quint64>(offset + length, quint64(file.size()));
    std::vector<LinePlace> lines;
    quint64 at = offset;
    while (at < end) {
        quint64 lf = at;
        if (u.size == 1) {
            const void* found = std::memchr(data + at, '\n', std::size_t(end - at));
            lf = found ? quint64(static_cast<const char*>(found) - data) : end;
        } else {
            while (lf + quint64(u.size) <= end && unitAt(data + lf, u) != '\n')
                lf += quint64(u.size);
            // Bytes too few for a whole unit at the end go to the last line.
            if (lf + quint64(u.size) > end)
                lf = end;
        }
        quint64 contentEnd = lf;
        // The guard keeps an empty line from looking at the unit before its own start.
        if (contentEnd >= at + quint64(u.size) &&
            unitAt(data + contentEnd - quint64(u.size), u) == '\r')
            contentEnd -= quint64(u.size);
        const quint64 next = lf < end ? lf + quint64(u.size) : end;
        ++number;
        if (contentEnd > at)
            lines.push_back({at, contentEnd, next});
        else if (blankLines)
            blankLines->push_back(number);
        at = next;
    }
    return lines;
}

QByteArray applyLineEdits(QByteArrayView file, const std::vector<LineEdit>& edits) {
    qsizetype size = file.size();
    for (const LineEdit& e : edits)
        size += e.bytes.size() - qsizetype(e.end - e.start);
    QByteArray out;
    out.reserve(size);
    quint64 at = 0;
    for (const LineEdit& e : edits) {
        out.append(file.data() + at, qsizetype(e.start - at));
        out += e.bytes;
        at = e.end;
    }
    out.append(file.data() + at, file.size() - qsizetype(at));
    return out;
}

void sortLineEdits(std::vector<LineEdit>& edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const LineEdit& a, const LineEdit& b) {
        if (a.start != b.start)
            return a.start < b.start;
        // An insert goes before a replacement from the same start; the other way round,
        // applyLineEdits would already be past that start.
        if (a.insert() != b.insert())
            return a.insert();
        return a.insert() && a.owner.order < b.owner.order;
    });
}

// Tells where the start or end of a source's range lies once the edits are applied: with bytes 10
// to 20 replaced by 15 bytes, offset 100 becomes 105.
quint64 movedOffset(const LineOwner& source, const std::vector<LineEdit>& edits, bool rangeEnd) {
    const quint64 at = rangeEnd ? source.offset + source.length : source.offset;
    qint64 shift = 0;
    for (const LineEdit& e : edits) {
        if (e.start > at)
            break;
        // Keeps the distance from the edit's start, but no further than its new bytes reach:
        // border 16 in an edit of 10 to 20 with 4 new bytes becomes 14.
        if (e.start < at && e.end > at) // the border lies inside the changed bytes
            return quint64(qint64(e.start) + shift +
                           std::min<qint64>(qint64(at - e.start), e.bytes.size()));
        bool before = e.end < at || (e.end == at && !e.insert());
        // An insert right on the border stays inside its own source's range, so it moves the end
        // and not the start. Another source's insert moves the border only if that source's order
        // is lower.
        if (e.insert() && e.start == at) {
            const bool own = e.owner.sameLines(source);
            before = own ? rangeEnd : e.owner.order < source.order;
        }
        if (before)
            shift += e.bytes.size() - qint64(e.end - e.start);
    }
    return quint64(qint64(at) + shift);
}

std::size_t lineFeedsIn(QByteArrayView file, quint64 from, quint64 upTo, FileEncoding encoding) {
    const Units u = unitsOf(encoding);
    upTo = std::min<quint64>(upTo, quint64(file.size()));
    // Also keeps the count below from running backwards when from lies past the file's end.
    if (from >= upTo)
        return 0;
    std::size_t n = 0;
    if (u.size == 1)
        return std::size_t(std::count(file.data() + from, file.data() + upTo, '\n'));
    for (quint64 at = from; at + quint64(u.size) <= upTo; at += quint64(u.size))
        n += unitAt(file.data() + at, u) == '\n' ? 1 : 0;
    return n;
}

// Given the start of a line, returns the start of the following one, not the same offset; without
// a line feed, returns the clamped end.
quint64 nextLineStart(QByteArrayView file, quint64 at, quint64 end, FileEncoding encoding) {
    const Units u = unitsOf(encoding);
    end = std::min<quint64>(end, quint64(file.size()));
    for (; at + quint64(u.size) <= end; at += quint64(u.size)) {
        if (unitAt(file.data() + at, u) == '\n')
            return at + quint64(u.size);
    }
    return end;
}

// Steps over "\r\n" or "\n" at the offset. A lone "\r" is no line end, so the offset comes back
// unchanged.
quint64 lineEndAfter(QByteArrayView file, quint64 at, FileEncoding encoding) {
    const Units u = unitsOf(encoding);
    const auto size = quint64(file.size());
    quint64 end = at;
    if (end + quint64(u.size) <= size && unitAt(file.data() + end, u) == '\r')
        end += quint64(u.size);
    if (end + quint64(u.size) <= size && unitAt(file.data() + end, u) == '\n')
        return end + quint64(u.size);
    return at;
}

bool endsInsideLine(QByteArrayView file, FileEncoding encoding) {
    const Units u = unitsOf(encoding);
    // An empty file has no open line, and the read below needs one whole unit.
    if (file.size() < u.size)
        return false;
    return unitAt(file.data() + file.size() - u.size, u) != '\n';
}
