#pragma once

#include "CategorySave.h"
#include "FileFailure.h"
#include "SaveJournal.h"

#include <QString>
#include <exception>
#include <sys/types.h>
#include <vector>

// The one catalogue of what the operator reads when something fails. The
// layers below the window throw what failed as data (FileError and its
// FileFailure, DatabaseError and its DatabaseFailure); the window's dialogs, status lines and the
// command line word it here, so that a wording changes in one place and the layers' tests check
// what failed, not how it reads.
namespace messages {

// The text of the failure dialog for whatever a command threw, chosen by the
// failure's type: a FileError or a DatabaseError worded from its data
// (DatabaseMessages.h), a SaveError by each of its failures; running out of memory or of threads in
// words of its own; a std::runtime_error of the program's own layers as it is (they word theirs for
// the operator); the standard library's own failures (std::logic_error and its kin,
// std::system_error, std::range_error …), whose texts are English, after a Russian sentence that
// says what they are.
QString failureText(const std::exception& failure);

// A failure that is no std::exception at all.
QString unknownFailureText();

// A failure of the category files: names the file, says what went wrong
// and, where the operator can do something, what.
QString fileFailureText(const FileFailure& failure);

// Every category a save could not write, one line each, in category order;
// then the failure of another storage's save (a database's) that caused it.
QString saveFailureText(const SaveError& failure);

// What settling a journal left by a save cut short found and did, or why it
// failed; a note of it, for the file at `file`.
QString settledJournalText(const SettledJournal& settled);
QString journalNoteText(const QString& file, const JournalNote& note);

// `text` (a load's summary) after a line for each journal settled first.
QString withSettledJournals(const std::vector<SettledJournal>& settled, const QString& text);

// A system error as the operator can read it: a Russian explanation first,
// then the system's own words in parentheses, so that a support person can
// still look them up.
QString systemErrorText(int error);

// What a path that is not a regular file is, and what to do about it: «это
// папка, а не файл; переименуйте или уберите её» and the like.
QString fileKindText(mode_t mode);

// A character the text of a message names, with its code so that a
// character that looks like another can be told apart: «знак «ü» (U+00FC)»,
// «знак U+0007» for one that does not print, «непарный суррогат U+DC01».
// In the genitive case (`genitive`: «знака «ü» (U+00FC)») after «нет».
QString characterText(char32_t character, bool genitive = false);

} // namespace messages
