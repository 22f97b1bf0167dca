#pragma once

#include "CategoryFiles.h"

#include <QString>

struct RefreshSummary;
struct StoragePlace;

// What a second load brought from where the records live, as the outcome
// label says it: «Из файлов: добавлено 3, изменено 1, удалено 0.» or, on a
// database, «Из базы: …», with the records changed there over unsaved
// corrections here and (files only) the files read anew by their `names`.
// Empty when nothing was refreshed.
QString refreshText(const RefreshSummary& refresh, const StoragePlace& place,
                    const CategoryFileNames& names);
