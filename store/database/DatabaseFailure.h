#pragma once

#include <QString>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// A record a save left pending because another workstation changed or
// removed it meanwhile: which record, and what the server says of it.
struct RecordConflictNote {
    int category = 0;
    std::size_t position = 0;     // in the category's queue
    bool goneOnServer = false;    // removed there
    QString changedBy, changedAt; // who changed it there last, and when
};

// What failed in the database, as data: which kind of failure, while doing
// what, on which server, with the server's own code and words for the log
// and what else the operator needs to act on it. The database layer fills
// it; the window words it (window/messages), as it does the files'
// FileFailure, so that the wording lives in one place and the database's
// tests check what failed rather than how it reads.
struct DatabaseFailure {
    enum class Kind {
        // Connecting.
        NoMemory,                   // libpq could not even make the connection's object
        ConnectionStringUnreadable, // `reason`: libpq's words for what it could not read
        ServerDown,                 // nothing answered at the place
        LoginRefused,               // the server answered and refused the role or its password
        WrongDatabase,              // the server has no database by the name `database`
        // The server asked for a password that libpq did not have: `path`
        // is the password file it read or would have read.
        PasswordNeeded,           // no such file
        PasswordFileOpenToOthers, // group or others may read it, so libpq does not
        PasswordNotInFile,        // no line of it fits the server, database and role
        // The database itself.
        NotUtf8,       // made in another encoding than UTF-8
        SchemaMissing, // no schema version table: the tables were never made
        // The tables are of schema version `installed`, this program's is
        // `known`.
        SchemaOlder,
        SchemaNewer,
        // A statement, while doing `operation`, refused by the server
        // (`sqlState`) or cut off.
        TextRefused,     // a text with «;», CR or LF, refused by its column's CHECK
        NotAllowed,      // the role has no right to it
        TablesMissing,   // a table of the records is not there
        ConnectionLost,  // the connection broke: nothing of the operation was kept
        TimedOut,        // the server gave up waiting (a lock, a statement's time)
        StatementFailed, // any other refusal
        // A category file at `path` was imported before, by `who` on `when`.
        ImportedBefore,
        // Import and export: a folder at `path` that is not there, one with
        // none of the six files, a file not written (`reason`: Qt's words).
        FolderMissing,
        NoCategoryFiles,
        FileNotWritten,
        // A save committed everything but `conflicts`, which stay pending.
        SaveConflicts,
        // The bulk import found no insert trigger to drop and make again: it
        // goes the plain way. Never reaches the operator.
        NoInsertTrigger,
    };
    // What was being done when a statement failed.
    enum class Operation {
        None,
        SetEncoding,    // setting the connection's encoding after connecting
        Query,          // a statement
        SendStatements, // sending a pipeline of statements
        ReceiveAnswer,  // reading a pipeline's answers
        StartWriting,   // beginning a COPY into the server
        SendRecords,    // sending a COPY's data
        RecordsRefused, // the server's end of a COPY into it
        StartReading,   // beginning a COPY out of the server
        ReadRecords,    // reading a COPY's rows
        ReceiveChanges, // reading the notices of other workstations' changes
    };

    Kind kind = Kind::StatementFailed;
    Operation operation = Operation::None;
    QString place;        // server, database and role as libpq names them, never a password
    QString database;     // the database's name asked for, for the connection's kinds
    std::string sqlState; // the server's five-character code, empty where it sent none
    QString serverWords;  // the server's or libpq's own message, for the log and the operator
    QString path;         // the password file, the imported file, the folder, the exported file
    QString reason;       // ConnectionStringUnreadable, FileNotWritten
    int installed = 0;    // SchemaOlder, SchemaNewer
    int known = 0;        // SchemaOlder, SchemaNewer
    QString who, when;    // ImportedBefore
    int category = -1;    // TextRefused: the category whose table refused, when known
    QString field;        // TextRefused: the caption of the field whose column refused
    // TextRefused in a COPY: the row's number in it from 1, which in an
    // import is the record's among its file's records; 0 where not known.
    std::size_t row = 0;
    std::vector<RecordConflictNote> conflicts; // SaveConflicts
};

// The name of a kind as the log and a test's output print it: "ServerDown" …
const char* kindName(DatabaseFailure::Kind kind);

// A technical English line for the log and for what(): the kind, what was
// being done, the place, the server's code and words. Never shown to the
// operator.
QString technicalText(const DatabaseFailure& failure);

// A failure of the database, thrown by the database layer. It is a
// std::runtime_error, so that every catch of one still takes it; what() is
// the technical text, and failure() what the window words.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(DatabaseFailure failure);
    const DatabaseFailure& failure() const { return failure_; }
    DatabaseFailure::Kind kind() const { return failure_.kind; }
    const std::string& sqlState() const { return failure_.sqlState; }

private:
    DatabaseFailure failure_;
};

// A failure of one kind with no more data than that.
DatabaseError databaseError(DatabaseFailure::Kind kind);
