#pragma once

#include "Objects.h"
#include "RecordStorage.h"

#include <QString>

class QWidget;

// The operator's choice for each record whose line another window or
// program changed or removed while the record had a correction here not yet
// saved (Objects::conflicts). One question per record, the file's version
// beside the operator's: «Оставить мою» (the save writes it), «Взять из
// файла» (the record becomes the file's line), «Отмена» (the record waits,
// still marked); for a line removed there «Восстановить» (the save appends
// it again) and «Согласиться с удалением». Nothing is lost whichever is
// pressed.

enum class ConflictAnswer { KeepMine, TakeTheirs, Restore, AgreeToRemoval };

// Applies the operator's answer about the conflict of record `position` of
// category `category`; the record is then no longer in conflict.
void answerConflict(Objects& store, int category, std::size_t position, ConflictAnswer answer);

// Asks about every conflict of the store and applies the answers.
// `source` says who else changes the storage's records.
void resolveConflicts(QWidget* parent, Objects& store, const ConflictSource& source);
