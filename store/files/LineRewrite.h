#pragma once

#include "FileText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <cstddef>
#include <vector>

// The part of a save that rewrites lines of a category file, on its bytes
// alone: finding the lines of a range as the load cut them, and putting
// changed lines in place of the old while every other byte stays as it was.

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
                                     FileEncoding encoding,
                                     std::vector<std::size_t>* blankLines = nullptr);

// Bytes from `start` to `end` of the old file become `bytes`. An insert
// has start == end. `owner` names the source the change belongs to (its
// first position), which decides on which side of a range's border an
// insert at that border falls.
struct LineEdit {
    quint64 start = 0, end = 0;
    QByteArray bytes;
    std::size_t owner = 0;
    bool insert() const { return start == end; }
};

// The old bytes with the edits applied. The edits are sorted by start (an
// insert before a change starting at the same byte) and do not overlap.
QByteArray applyLineEdits(QByteArrayView file, const std::vector<LineEdit>& edits);

// Where byte `at` of the old file lands in the new one: the edits before
// it moved it. `opening` is the source whose range starts at `at` (an
// insert of its own at its start comes after its start), `closing` the
// source whose range ends there (an insert of its own at its end comes
// before its end).
quint64 movedOffset(quint64 at, const std::vector<LineEdit>& edits, std::size_t owner,
                    bool rangeEnd);

// Line feeds (units of `encoding`) in the first `upTo` bytes of `file`
// from `from`, for line numbers.
std::size_t lineFeedsIn(QByteArrayView file, quint64 from, quint64 upTo, FileEncoding encoding);

// Whether `file` ends inside a line (its last unit is no line feed), after
// a mark of `markLength` bytes.
bool endsInsideLine(QByteArrayView file, FileEncoding encoding);
