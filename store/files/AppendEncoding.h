#pragma once

#include "FileText.h"

#include <QtGlobal>

// The encoding in which a save appends new lines to an existing category
// file, so that the file stays in the encoding it already has: the one its
// byte-order mark names (Utf8Bom for a UTF-8 mark, which encodeText writes
// as plain UTF-8); else Windows-1251 when the last line that holds non-ASCII
// bytes reads as Windows-1251 by the load's rule (classifyLine in
// LineEncoding.h); else UTF-8, also for an empty or all-ASCII file. `fd` is
// open for reading and `size` is the file's size; reads backwards from the
// end only as far as that line. Throws std::runtime_error when the file
// cannot be read.
FileEncoding appendEncodingOf(int fd, qint64 size);
