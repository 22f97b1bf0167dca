#pragma once

#include "FileText.h"

#include <QtGlobal>

#include "Objects.h"

// The encoding in which a save appends new lines to an existing category
// file, so that the file stays in the encoding it already has, without
// guessing from one line: the one its byte-order mark names (Utf8Bom for a
// UTF-8 mark, which encodeText writes as plain UTF-8); else Windows-1251
// when every line that holds non-ASCII bytes reads as Windows-1251 by the
// load's rule (classifyLine in LineEncoding.h), and there is one; else
// UTF-8, also for an empty or all-ASCII file. `known` is what a load or an
// earlier save counted of the file's first bytes: only the lines after them
// are read, and the whole file when nothing is known or the file is shorter
// now. `fd` is open for reading and `size` is the file's size. Throws
// FileError (SaveFailed, with no path: the caller names the file) when the
// file cannot be read.
FileEncoding appendEncodingOf(int fd, qint64 size, const EncodingTally& known = {});
// The same for a file whose bytes are at hand, all of them.
FileEncoding appendEncodingOf(QByteArrayView file, const EncodingTally& known = {});

// Counts one line (without its line feed) into `tally`.
void tallyLine(EncodingTally& tally, QByteArrayView line);

// The tally of the file once its first `size` bytes are counted: `known`
// brought up to `size` (or counted afresh), as appendEncodingOf does.
EncodingTally tallyOf(int fd, qint64 size, const EncodingTally& known = {});
EncodingTally tallyOf(QByteArrayView file, const EncodingTally& known = {});

// `tally` with the lines of `bytes` counted, which a save appended in
// `encoding`, the file then `size` bytes long.
EncodingTally tallyAppended(EncodingTally tally, QByteArrayView bytes, FileEncoding encoding,
                            qint64 size);
