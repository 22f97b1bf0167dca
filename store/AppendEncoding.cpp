#include "AppendEncoding.h"

#include <QByteArray>
#include <unistd.h>

FileEncoding appendEncodingOf(int fd, qint64 size) {
    // TODO(encodings): byte-order marks and Windows-1251 files.
    (void)fd;
    (void)size;
    return FileEncoding::Utf8;
}
