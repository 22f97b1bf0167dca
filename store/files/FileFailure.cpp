/*
 * Turns a FileFailure into one line of English and carries it in an exception. technicalText puts
 * the kind and path first, then adds a bracketed part for each detail that applies, and ends with
 * the errno. FileError builds that line once, when it is constructed, and keeps the failure beside
 * it, so a catcher can have either the text or the data.
 */
#include "FileFailure.h"

#include <cstring>
#include <sys/stat.h>

const char* kindName(FileFailure::Kind kind) {
    using Kind = FileFailure::Kind;
    // Without a default label, compilers that check switches over an enum can warn when a new kind
    // has no name here.
    switch (kind) {
    case Kind::Missing:
        return "Missing";
    case Kind::NotRegularFile:
        return "NotRegularFile";
    case Kind::OpenFailed:
        return "OpenFailed";
    case Kind::InspectFailed:
        return "InspectFailed";
    case Kind::ReadFailed:
        return "ReadFailed";
    case Kind::LockFailed:
        return "LockFailed";
    case Kind::TooLargeForMemory:
        return "TooLargeForMemory";
    case Kind::CutWhileReading:
        return "CutWhileReading";
    case Kind::RefreshReadFailed:
        return "RefreshReadFailed";
    case Kind::ChangedWhileReading:
        return "ChangedWhileReading";
    case Kind::JournalNotWritten:
        return "JournalNotWritten";
    case Kind::SettleFailed:
        return "SettleFailed";
    case Kind::SaveFailed:
        return "SaveFailed";
    case Kind::SaveNotRegularFile:
        return "SaveNotRegularFile";
    case Kind::SaveFolderMissing:
        return "SaveFolderMissing";
    case Kind::SaveMissingWithChanges:
        return "SaveMissingWithChanges";
    case Kind::SaveSameFileAs:
        return "SaveSameFileAs";
    case Kind::SaveLeftPartOfLines:
        return "SaveLeftPartOfLines";
    case Kind::SaveLeftToTheJournal:
        return "SaveLeftToTheJournal";
    case Kind::ChangedSinceLoad:
        return "ChangedSinceLoad";
    case Kind::Unencodable:
        return "Unencodable";
    case Kind::PresenceNotRegularFile:
        return "PresenceNotRegularFile";
    }
    return "Unknown";
}

namespace {

// Masks the mode itself, so permission bits may be set; 0 falls to the default text.
const char* fileKindName(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return "directory";
    case S_IFIFO:
        return "fifo";
    case S_IFCHR:
        return "character device";
    case S_IFBLK:
        return "block device";
    case S_IFLNK:
        return "symbolic link";
    case S_IFSOCK:
        return "socket";
    default:
        return "not a regular file";
    }
}

} // namespace

QString technicalText(const FileFailure& failure) {
    // Both values go in through one arg() call, which replaces the markers in a single pass: a
    // path that holds "%2" stays as it is.
    QString text =
        QStringLiteral("%1: %2").arg(QString::fromLatin1(kindName(failure.kind)), failure.path);
    if (!failure.otherPath.isEmpty())
        text += QStringLiteral(" (%1)").arg(failure.otherPath);
    using Kind = FileFailure::Kind;
    // For other kinds fileKind is 0 unless set, which would read "not a regular file".
    if (failure.kind == Kind::NotRegularFile || failure.kind == Kind::SaveNotRegularFile ||
        failure.kind == Kind::PresenceNotRegularFile)
        text += QStringLiteral(" (%1)").arg(QString::fromLatin1(fileKindName(failure.fileKind)));
    if (failure.kind == Kind::ChangedSinceLoad)
        text += QStringLiteral(" (line %1)").arg(failure.line);
    // The hex number is padded to four digits and never cut: 0xE9 gives U+00E9, 0x1F600 gives
    // U+1F600.
    if (failure.kind == Kind::Unencodable)
        text +=
            QStringLiteral(" (category %1, record \"%2\", pending record %3, U+%4, %5)")
                .arg(QString::number(failure.category), failure.record,
                     QString::number(failure.line),
                     QString::number(uint(failure.character), 16).toUpper().rightJustified(4, u'0'),
                     failure.encoding);
    if (failure.kind == FileFailure::Kind::TooLargeForMemory)
        text += QStringLiteral(" (needs %1 bytes, %2 available)")
                    .arg(failure.needed)
                    .arg(failure.available);
    // Category 0 counts as a record's save; only a negative number leaves this part out.
    if (failure.recordCategory >= 0)
        text += QStringLiteral(" (a record's save, category %1, file %2)")
                    .arg(QString::number(failure.recordCategory), failure.recordFile);
    if (failure.error != 0) {
        // The system's words in English whatever the locale, as a search
        // for them finds them.
        const char* words = ::strerrordesc_np(failure.error);
        // strerrordesc_np returns null for a number it does not know.
        text += QStringLiteral(" - errno %1, %2")
                    .arg(failure.error)
                    .arg(QString::fromLatin1(words ? words : "unknown error"));
    }
    return text;
}

// The base is built before failure_, so the text is made before the failure is moved from.
FileError::FileError(FileFailure failure)
    : std::runtime_error(technicalText(failure).toStdString()), failure_(std::move(failure)) {}
