#pragma once

#include "FileText.h"

#include <QtGlobal>

// The encoding in which a save appends new lines to an existing category
// file, so that the file stays in the encoding it already has: the one its
// byte-order mark names; else Windows-1251 when its non-ASCII lines are
// Windows-1251; else UTF-8. `fd` is open for reading and `size` is the
// file's size; reads only as much of the file as it needs. Throws
// std::runtime_error when the file cannot be read.
FileEncoding appendEncodingOf(int fd, qint64 size);
