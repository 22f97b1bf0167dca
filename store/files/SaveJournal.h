#pragma once

#include "FileFailure.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>
#include <vector>

// One thing settling a journal found or did, as data for the window to
// word (window/messages).
struct JournalNote {
    enum class Kind {
        BatchKept,       // the whole batch (`records`) was in the file and stays
        RewriteKept,     // the rewrite had written its whole content, which stays
        RewriteFinished, // the rewrite was finished from the journal
        NothingWritten,  // the save had written nothing: the file is as it was
        BatchCutBack,    // part of the batch (`records`) was in the file and was cut off
        // Left as it is: another file stands in the file's place; the file
        // changed after the rewrite was cut short; another program changed
        // it after the append was cut short.
        FileReplaced,
        ChangedSince,
        ChangedByOther,
        // `journal` is not taken, for `refusal`: the file is left as it is,
        // and its saves journal in `stateFolder` meanwhile.
        Refused,
        // `journal`, settled, could not be removed (`error`); its owner,
        // `owner`, can remove it.
        NotRemoved,
    };
    // Why a journal is not taken.
    enum class Refusal {
        None,
        NotOpened,            // the open failed with `error`
        NotInspected,         // fstat failed with `error`
        NotRegularFile,       // `fileKind` in the journal's place
        ForeignOwner,         // made by `owner`, who may not change the file itself
        TooLarge,             // larger than a journal of the file can be
        NotANumber,           // a field that should be a number is not
        OtherCategory,        // written for category `otherCategory`
        MoreRecordsThanLines, // counts more records than its batch has lines
        SizeOutOfRange,       // the file's size in it cannot be the file's
    };

    Kind kind = Kind::NothingWritten;
    Refusal refusal = Refusal::None;
    QString journal; // absolute
    std::size_t records = 0;
    int error = 0;
    mode_t fileKind = 0;
    QString owner;
    int otherCategory = 0;
    QString stateFolder;
};

// The note in technical English, for the log: "BatchKept, 3 records",
// "Refused (ForeignOwner) /shop/.Delivery.txt.journal" …
QString technicalText(const JournalNote& note);

// A journal that a save left behind when it was cut short (a crash, a kill,
// a power cut), and what settling it did to its category file.
struct SettledJournal {
    int category = 0;
    QString fileName;
    bool keptBatch = false; // the whole batch was in the file and stays there
    bool cutBack = false;   // part of the batch was in the file and was cut off
    // The journal was not trusted or not whole (SaveJournal.h says which it
    // takes) and is left where it was; the file is as it was.
    bool refused = false;
    std::size_t records = 0; // records in the batch
    // The SaveOptions::journalNote of the save that left it: only ever a
    // recovery file of this user's (isOwnRecoveryFile), else empty.
    QString note;
    // What settling found and did, in order (a file's two journals, beside
    // it and in the state folder, each give theirs).
    std::vector<JournalNote> notes;
    // Settling failed: what failed (notes is then empty).
    std::optional<FileFailure> failure;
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
//
// What is found at a journal's place may have been put there by anyone who
// can create files in the folder, so it is settled only when it is a
// journal the file's own writers could have made: a regular file (opened
// without following a link and without waiting on a FIFO) of bounded size,
// owned by this user, by root, by the category file's owner, or by a member
// of the file's group when the file is group-writable (by anyone when the
// file is writable by all); with every field in range (its category the
// file's own, its counts within its batch, no size negative);
// and with its batch whole by its checksum. A rewrite is finished only from
// a state that the rewrite itself can leave (the old content, by its
// checksum, or a beginning of the new), never over newer content. Anything
// else is left where it is, named once to the operator with what to do, and
// the category's saves journal in the user's state folder meanwhile. A
// journal that is settled but cannot be removed (another user's, in a
// sticky folder) is named, and remembered in the state folder so that it is
// never settled again.

struct JournalEntry {
    int category = 0;
    QString filePath; // absolute, for messages
    dev_t device = 0; // which file the batch belongs to
    ino_t inode = 0;
    qint64 oldSize = 0;
    mode_t fileMode = 0644; // the category file's: the journal beside it is no more readable
    std::size_t records = 0;
    QString note; // SaveOptions::journalNote
    // A rewrite rather than an append: `batch` is the file's whole new
    // content, and settling writes it over whatever the cut-short rewrite
    // left (the file's lock kept every other writer out meanwhile).
    bool rewrite = false;
    QByteArray oldSha1; // a rewrite's: the checksum of the content it replaces
    // A rewrite's: the content it replaces, kept after the batch, so that
    // settling tells a file the rewrite left half written (each byte the
    // new or the old one) from one written since, which it leaves alone.
    QByteArray oldContent;
    QByteArray batch;
};

// Writes the journal for an append to the category file at `path`, flushed
// to the disk with its folder entry; returns where it went. Throws FileError
// (FileFailure::Kind::JournalNotWritten) when neither place works.
QString writeJournal(const QString& path, const JournalEntry& entry);

// Removes a journal written by writeJournal once its batch is on the disk;
// 0, or the error number.
int removeJournal(const QString& journalPath);

// Removes a journal whose save ended one way or the other (its batch on the
// disk, or the file put back as it was). One that stays is settled by the
// next load or save, which finds the file as this save left it: the log
// says so, and the save goes on.
void dropJournal(const QString& journalPath);

// A journal of at most this many bytes beyond twice its category file's
// size (a rewrite's holds the new content and the old) is read; a larger
// one is refused unread. Only a journal whose owner is trusted is read at
// all, so the bound guards memory, not trust.
constexpr qint64 journalSlack = qint64{1} << 30;

// Settles a journal of the category file at `path`, open at `fd` under an
// exclusive lock, if one was left behind; nothing when there is none.
std::optional<SettledJournal> settleJournal(int fd, const QString& path, int category);

// Whether a journal of the file at `path` exists (in either place), as
// anything at all: a link or a FIFO there is found too, unopened.
bool journalExists(const QString& path);
