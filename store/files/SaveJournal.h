#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// A journal that a save left behind when it was cut short (a crash, a kill,
// a power cut), and what settling it did to its category file.
struct SettledJournal {
    int category = 0;
    QString fileName;
    bool keptBatch = false;  // the whole batch was in the file and stays there
    bool cutBack = false;    // part of the batch was in the file and was cut off
    std::size_t records = 0; // records in the batch
    QString note;            // the SaveOptions::journalNote of the save that left it
    QString message;         // Russian, for the operator
};

// The journal that makes an append to a category file safe against a crash
// or a power cut. Before a save appends its batch of lines, it writes the
// batch and the file's old size to the file's journal and flushes both to
// the disk; then it appends and flushes the file; then it removes the
// journal. A journal found later thus means a save that was cut short: the
// file holds its old bytes and either the whole batch, a part of it, or
// nothing of it, and settling keeps a whole batch and cuts off a part.
//
// A file's journal lives beside it as ".<file name>.journal" (so anyone who
// may save into the folder settles it), or, where the folder does not let
// the saver create files, in the user's state folder under the program's
// id, named by a hash of the file's absolute path.

struct JournalEntry {
    int category = 0;
    QString filePath; // absolute, for messages
    dev_t device = 0; // which file the batch belongs to
    ino_t inode = 0;
    qint64 oldSize = 0;
    std::size_t records = 0;
    QString note; // SaveOptions::journalNote
    // A rewrite rather than an append: `batch` is the file's whole new
    // content, and settling writes it over whatever the cut-short rewrite
    // left (the file's lock kept every other writer out meanwhile).
    bool rewrite = false;
    QByteArray batch;
};

// Writes the journal for an append to the category file at `path`, flushed
// to the disk with its folder entry; returns where it went. Throws
// std::runtime_error (Russian, naming the journal) when neither place works.
QString writeJournal(const QString& path, const JournalEntry& entry);

// Removes a journal written by writeJournal once its batch is on the disk.
void removeJournal(const QString& journalPath);

// Settles a journal of the category file at `path`, open at `fd` under an
// exclusive lock, if one was left behind; nothing when there is none.
std::optional<SettledJournal> settleJournal(int fd, const QString& path, int category);

// Whether a journal of the file at `path` exists (in either place).
bool journalExists(const QString& path);
