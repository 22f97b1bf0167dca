#pragma once

#include "CategoryFiles.h"
#include "CategoryLoad.h"
#include "CategoryRefresh.h"
#include "CategorySave.h"

#include <QString>

// What the operator reads after a load, a refresh and a save: the layers
// below count what they did, the window words the counts here.
namespace messages {

// A few lines: records per category, doubtful lines with their numbers (the
// first FileLoadSummary::problemLinesDescribed of each file), lines read as
// Windows-1251, files with bytes replaced by «�». The journals settled first
// are worded before it (withSettledJournals).
QString loadSummaryText(const LoadSummary& summary);

// «Сохранено записей: 3 (…).», the lines changed in the files, or that
// nothing was new.
QString saveSummaryText(const SaveSummary& summary);

// «Из файлов: добавлено 3, изменено 1, удалено 0.» («Из базы: …» for a
// database's), with the conflicts and the files read anew; empty when
// nothing was refreshed.
QString refreshSummaryText(const RefreshSummary& summary, const CategoryFileNames& fileNames);

} // namespace messages
