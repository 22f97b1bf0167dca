#pragma once

#include "BlankLines.h"
#include "FileText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <cstddef>
#include <vector>

// The part of a save that rewrites lines of a category file, on its bytes
// alone: finding the lines of a range as the load cut them, and putting
// changed lines in place of the old while every other byte stays as it was.

// The source a change belongs to: its range in the old file, and the order
// in which the program came to know the sources (LineSource::order), which
// is the order of their lines where ranges meet.
struct LineOwner {
    quint64 offset = 0, length = 0;
    quint64 order = 0;
    // The first position of the first of the source's copies (a load of an
    // unchanged file gives the same lines again): copies own the same lines.
    std::size_t copies = 0;
    bool sameLines(const LineOwner& other) const { return copies == other.copies; }
};

// One line of a file's range: its bytes from `start`, its text up to
// `contentEnd` (without the CR and LF that end it), the next line from `next`.
struct LinePlace {
    quint64 start = 0, contentEnd = 0, next = 0;
};

// The lines of `length` bytes from `offset` that the load made records of,
// in order: the range cut after each line feed (a unit of `encoding`), one
// CR dropped from a line's end, the lines then empty left out.
// `blankLines`, when given, gets the numbers (from 1 within the range) of
// the lines left out.
std::vector<LinePlace> recordLinesOf(QByteArrayView file, quint64 offset, quint64 length,
                                     FileEncoding encoding, BlankLines* blankLines = nullptr);

// Bytes from `start` to `end` of the old file become `bytes`. An insert
// has start == end. `owner` is the source the change belongs to, which
// decides on which side of a range's border an insert at that border falls.
struct LineEdit {
    quint64 start = 0, end = 0;
    QByteArray bytes;
    LineOwner owner;
    std::size_t record = 0; // the first copy of the record whose line it is
    bool insert() const { return start == end; }
};

// The old bytes with the edits applied. The edits are sorted by start (an
// insert before a change starting at the same byte) and do not overlap.
QByteArray applyLineEdits(QByteArrayView file, const std::vector<LineEdit>& edits);

// The edits in the order their bytes go into the new file: by start, and
// the inserts at one place in the order of their owners, before a change
// that starts there.
void sortLineEdits(std::vector<LineEdit>& edits);

// Where the start (or, with `rangeEnd`, the end) of the range of `source`
// lands in the new file: the edits before it moved it. At the border, the
// range's own inserts (its own or a copy's) fall
// inside it, and another source's inserts before it when that source came
// first.
quint64 movedOffset(const LineOwner& source, const std::vector<LineEdit>& edits, bool rangeEnd);

// Line feeds (units of `encoding`) in the first `upTo` bytes of `file`
// from `from`, for line numbers.
std::size_t lineFeedsIn(QByteArrayView file, quint64 from, quint64 upTo, FileEncoding encoding);

// Where the line after the one starting at `at` starts, at most `end`.
quint64 nextLineStart(QByteArrayView file, quint64 at, quint64 end, FileEncoding encoding);

// Where a line whose text ends at `at` ends with its line end (CR LF, LF
// or a lone CR before the file's end), or `at` when no line end follows.
quint64 lineEndAfter(QByteArrayView file, quint64 at, FileEncoding encoding);

// Whether `file` ends inside a line (its last unit is no line feed), after
// a mark of `markLength` bytes.
bool endsInsideLine(QByteArrayView file, FileEncoding encoding);
