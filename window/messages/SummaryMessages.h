#pragma once

#include "CategoryFiles.h"
#include "CategoryLoad.h"
#include "CategoryRefresh.h"
#include "CategorySave.h"

#include <QString>
#include <array>
#include <cstddef>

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

// Category files into a database (an import) or out of it (an export).
enum class Transfer { Import, Export };

// «Импортировано записей: 1200 (С доставкой: 200, …, На ремонт: нет
// файла).»: the records moved, by category, and the files an import did
// not find.
QString transferSummaryText(Transfer transfer,
                            const std::array<std::size_t, CategoryCount>& records,
                            const std::array<bool, CategoryCount>& fileMissing = {});

} // namespace messages
