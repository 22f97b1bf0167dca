#pragma once

#include "FileText.h"
#include "LineSources.h"
#include "Objects.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <array>
#include <cstddef>
#include <exception>
#include <vector>

// What a save writes into one category's file and where, decided from the
// bytes the save read of the file and the lines it has to write alone: no
// file is touched here, so that every decision can be tried on bytes. The
// save's executor (CategorySave.cpp) takes the lock, reads, writes what
// these functions return under a journal, and flushes it.

// What a save writes: the pending records' lines of each category, copied
// out of the store, so that the store may go on (a view sorting, records
// added) while they are written.
struct SavePlan {
    // A line of the file to rewrite: the record at `position`, record
    // `index` of its source.
    struct LineChange {
        enum class Kind { Replace, Drop, Insert };
        Kind kind = Kind::Replace;
        std::size_t position = 0;
        std::size_t source = 0; // the source's first position
        std::size_t index = 0;
        std::size_t copyOf = 0; // the first of the record's copies: copies change a line once
        QByteArray line;        // Replace and Insert: as formatLine makes it, without the line end
    };
    struct Category {
        std::size_t count = 0;           // the pending records, the first `count` of the queue's
        QByteArray lines;                // those not removed: their lines, as formatLine makes them
        std::vector<qsizetype> lineEnds; // where each line ends in `lines`
        std::vector<std::size_t> appended; // the queue position of each line
        // Lines of records that came from the file and changed since: the
        // file is rewritten, and `sources` are all the category's sources,
        // to be moved to where the rewrite puts them.
        std::vector<LineChange> changes;
        std::vector<LineSource> sources;
        // The first position of each source's first copy (LineOwner::copies),
        // in the order of `sources`.
        std::vector<std::size_t> copyRoots;
        // What the store knows of the file's encoding (AppendEncoding.h).
        EncodingTally tally;
    };
    std::array<Category, CategoryCount> categories;
};

// What a save read at the end of a file it appends to.
struct FileEnd {
    qint64 size = 0;
    EncodingTally tally{true};                  // of the file's `size` bytes
    FileEncoding encoding = FileEncoding::Utf8; // the one new lines take (AppendEncoding.h)
    bool endsInsideLine = false;                // the last line has no line end
};

// The end of a file whose bytes are all at hand; `known` is what the store
// counted of its first bytes.
FileEnd fileEndOf(QByteArrayView file, const EncodingTally& known);

// What goes into one category's file.
struct FileWrite {
    // Appended at the file's end (`rewrite` false), or the end of `content`.
    QByteArray batch;
    std::vector<qsizetype> lineEnds; // where each pending record's line ends in `batch`
    qsizetype firstLineAt = 0;       // where the first of them starts in `batch`
    qint64 appendedAt = 0;           // where the batch lies in the file
    // A rewrite: the file's whole new content, the batch at its end, and
    // where the category's sources lie in it.
    bool rewrite = false;
    QByteArray content;
    std::vector<LineSource> movedSources;
    EncodingTally tally; // of the file once written
};

// Refusals of a category's file: its records stay pending. They carry what
// was found, for the save to word.
class SavePlanRefused : public std::exception {};

// A text the file's encoding cannot hold.
class UnencodableLine : public SavePlanRefused {
public:
    const char* what() const noexcept override { return "a text the file's encoding lacks"; }
    int category = 0;
    QString record;              // the record's name, as its line holds it
    std::size_t pendingLine = 0; // which pending record's line (from 1); 0 for a changed line
    char32_t character = 0;
    FileEncoding encoding = FileEncoding::Utf8;
};

// A changed line is not where its record's source says: the file was
// changed since the program read it.
class LinesMoved : public SavePlanRefused {
public:
    const char* what() const noexcept override { return "the file changed under its lines"; }
    std::size_t line = 0; // the file's line, from 1; 0 when not known
};

// The pending lines of `planned` (category `category`) appended to a file
// whose end is `end`, in its encoding, after a line end of their own when
// its last line has none. Throws UnencodableLine.
FileWrite planAppend(const SavePlan::Category& planned, int category, const FileEnd& end);

// The new content of the file whose bytes were `old`, with the changed
// lines of `planned` (category `category`) found again where their sources
// say, checked to hold the bytes they had, and replaced, dropped or put
// back; every other byte as it was; the pending lines after them; and
// where every source lies in it. Throws LinesMoved when a changed line is
// not where it was, UnencodableLine.
FileWrite planRewrite(QByteArrayView old, const SavePlan::Category& planned, int category);

// One source per pending line that `written` put into the file, by its
// queue position in `planned`.
std::vector<LineSource> appendedSources(const FileWrite& written,
                                        const SavePlan::Category& planned);
