#pragma once

#include <QByteArray>
#include <QString>

// A record's own save (Interface::save) through the same locked append as
// the save command: the file opened as the save opens it (created when
// missing, never through a link nor waiting on a FIFO), its exclusive lock
// taken, waiting as long as another window holds it, a journal an earlier
// save left settled, the line written in the file's own encoding after a
// line end when the last line has none, under a journal, and flushed. A
// text the file's encoding cannot hold is refused and the file left as it
// was. Throws FileError, its failure naming the category and the file as
// `path` names it (FileFailure::recordCategory, recordFile).
void appendRecordLine(int category, const QString& path, const QByteArray& line);

// Makes every record's save go through appendRecordLine (LineAppend.h);
// the program calls it once at start.
void installLockedRecordSave();
