#pragma once

#include <QByteArray>
#include <QString>

// The way a record's own save (Interface::save) reaches its category's
// file. Every writer of the files takes the file's lock, journals and
// writes in the file's own encoding; that lives with the files, which are
// built on top of the record types and so cannot be called from here. The
// record layer therefore names the writer it needs, and the program
// installs the files' locked append (installLockedRecordSave,
// RecordSave.h) once at start, before any record is saved.

// Appends `line` (as formatLine makes it: UTF-8, ended by CR LF) for a
// record of category `category` to the file at `path`. Throws
// std::runtime_error with a Russian message when it cannot.
using RecordLineWriter = void (*)(int category, const QString& path, const QByteArray& line);

// Installs the writer every later appendLineToFile goes through; may be
// called from any thread.
void setRecordLineWriter(RecordLineWriter writer);

// Hands the record's line to the installed writer. With none installed it
// throws std::logic_error rather than write around the files' lock.
void appendLineToFile(int category, const QString& path, const QByteArray& line);
