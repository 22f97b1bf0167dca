/*
 * Puts a database failure into words for a log and carries it as an exception. technicalText joins
 * the names of the failure's kind and operation with whichever details are filled in, and
 * DatabaseError uses that text as its what() while keeping the structure itself, so that a handler
 * can go by the fields instead of parsing the text.
 */
#include "DatabaseFailure.h"

// Returns string literals, so the caller frees nothing and may keep the pointer.
const char* kindName(DatabaseFailure::Kind kind) {
    using Kind = DatabaseFailure::Kind;
    // The switch has no default, which lets a compiler warn when a new kind lacks its name; a
    // value outside the list falls through to "Unknown".
    switch (kind) {
    case Kind::NoMemory:
        return "NoMemory";
    case Kind::ConnectionStringUnreadable:
        return "ConnectionStringUnreadable";
    case Kind::ServerDown:
        return "ServerDown";
    case Kind::LoginRefused:
        return "LoginRefused";
    case Kind::WrongDatabase:
        return "WrongDatabase";
    case Kind::PasswordNeeded:
        return "PasswordNeeded";
    case Kind::PasswordFileOpenToOthers:
        return "PasswordFileOpenToOthers";
    case Kind::PasswordNotInFile:
        return "PasswordNotInFile";
    case Kind::NotUtf8:
        return "NotUtf8";
    case Kind::SchemaMissing:
        return "SchemaMissing";
    case Kind::SchemaOlder:
        return "SchemaOlder";
    case Kind::SchemaNewer:
        return "SchemaNewer";
    case Kind::TextRefused:
        return "TextRefused";
    case Kind::NotAllowed:
        return "NotAllowed";
    case Kind::TablesMissing:
        return "TablesMissing";
    case Kind::ConnectionLost:
        return "ConnectionLost";
    case Kind::TimedOut:
        return "TimedOut";
    case Kind::StatementFailed:
        return "StatementFailed";
    case Kind::ImportedBefore:
        return "ImportedBefore";
    case Kind::FolderMissing:
        return "FolderMissing";
    case Kind::NoCategoryFiles:
        return "NoCategoryFiles";
    case Kind::FileNotWritten:
        return "FileNotWritten";
    case Kind::SaveConflicts:
        return "SaveConflicts";
    case Kind::NoInsertTrigger:
        return "NoInsertTrigger";
    }
    return "Unknown";
}

namespace {

// What was being done, in the log's words.
const char* operationName(DatabaseFailure::Operation operation) {
    using Operation = DatabaseFailure::Operation;
    switch (operation) {
    // technicalText leaves out the "while" part for None, so this empty text does not show there.
    case Operation::None:
        return "";
    case Operation::SetEncoding:
        return "setting the connection's encoding";
    case Operation::Query:
        return "running a statement";
    case Operation::SendStatements:
        return "sending statements";
    case Operation::ReceiveAnswer:
        return "receiving the answers";
    case Operation::StartWriting:
        return "starting a COPY in";
    case Operation::SendRecords:
        return "sending a COPY's data";
    // Worded as the end of the COPY, because that is where the server gives its final answer on
    // the rows sent.
    case Operation::RecordsRefused:
        return "ending a COPY in";
    case Operation::StartReading:
        return "starting a COPY out";
    case Operation::ReadRecords:
        return "reading a COPY's rows";
    case Operation::ReceiveChanges:
        return "receiving notifications";
    }
    return "";
}

} // namespace

// The order is fixed: kind, operation, place, path, details of certain kinds, reason, SQLSTATE,
// server's words. Empty parts leave no trace, so a failed query with only a SQLSTATE of 23505
// reads "StatementFailed while running a statement - SQLSTATE 23505".
QString technicalText(const DatabaseFailure& failure) {
    using Kind = DatabaseFailure::Kind;
    QString text = QString::fromLatin1(kindName(failure.kind));
    if (failure.operation != DatabaseFailure::Operation::None)
        text +=
            QStringLiteral(" while %1").arg(QString::fromLatin1(operationName(failure.operation)));
    if (!failure.place.isEmpty())
        text += QStringLiteral(" (%1)").arg(failure.place);
    if (!failure.path.isEmpty())
        text += QStringLiteral(": %1").arg(failure.path);
    // The two versions are printed for these kinds only; with 3 installed and 4 known the text
    // gains " (schema version 3, the program's 4)".
    if (failure.kind == Kind::SchemaOlder || failure.kind == Kind::SchemaNewer)
        text += QStringLiteral(" (schema version %1, the program's %2)")
                    .arg(failure.installed)
                    .arg(failure.known);
    // Both texts go into one arg() call, which replaces the markers in a single pass, so a "%2"
    // inside the first is not taken for a marker.
    if (failure.kind == Kind::ImportedBefore)
        text += QStringLiteral(" (imported %1 by %2)").arg(failure.when, failure.who);
    // Category 0 counts as a category; only a negative number means none. The numbers are made
    // strings first so that all three values fit the single-pass arg(), and a percent sign in the
    // field's name stays as it is.
    if (failure.category >= 0)
        text += QStringLiteral(" (category %1, field \"%2\", row %3)")
                    .arg(QString::number(failure.category), failure.field,
                         QString::number(failure.row));
    // Only the number of conflicts is put into the text; the conflicts themselves stay in the
    // failure that DatabaseError holds.
    if (failure.kind == Kind::SaveConflicts)
        text += QStringLiteral(" (%1 records changed elsewhere)").arg(failure.conflicts.size());
    if (!failure.reason.isEmpty())
        text += QStringLiteral(" - %1").arg(failure.reason);
    if (!failure.sqlState.empty())
        text += QStringLiteral(" - SQLSTATE %1").arg(QString::fromStdString(failure.sqlState));
    if (!failure.serverWords.isEmpty())
        text += QStringLiteral(" - server said: %1").arg(failure.serverWords);
    return text;
}

// The base class is initialized before the member, so the text is built while `failure` is still
// whole and only then is it moved into failure_.
DatabaseError::DatabaseError(DatabaseFailure failure)
    : std::runtime_error(technicalText(failure).toStdString()), failure_(std::move(failure)) {}

// For failures that their kind alone describes; the other fields keep their defaults.
DatabaseError databaseError(DatabaseFailure::Kind kind) {
    DatabaseFailure failure;
    failure.kind = kind;
    return DatabaseError(std::move(failure));
}
