/*
 * Turns a refresh's counts into the operator's message, summed over the categories and worded for
 * a database or for files. Conflicts and replaced files add a sentence each only when there are
 * some.
 */
#include "RefreshText.h"

#include "CategoryRefresh.h"
#include "RecordStorage.h"

#include <QStringList>

QString refreshText(const RefreshSummary& refresh, const StoragePlace& place,
                    const CategoryFileNames& names) {
    // A refresh that brought nothing gives an empty string, not a row of zeros.
    if (!refresh.any())
        return {};
    std::size_t added = 0, changed = 0, removed = 0, conflicting = 0;
    // Filled for either kind of place, but told only for files.
    QStringList anew;
    for (int k = 0; k < CategoryCount; ++k) {
        const auto n = std::size_t(k);
        added += refresh.added[n];
        changed += refresh.changed[n];
        removed += refresh.removed[n];
        conflicting += refresh.conflicts[n];
        if (refresh.readAnew[n])
            anew << QStringLiteral("«%1»").arg(names[n]);
    }
    // All three counts are written even at zero: two added records alone read «добавлено 2,
    // изменено 0, удалено 0».
    QString text =
        (place.database ? QStringLiteral("Из базы: добавлено %1, изменено %2, удалено %3.")
                        : QStringLiteral("Из файлов: добавлено %1, изменено %2, удалено %3."))
            .arg(added)
            .arg(changed)
            .arg(removed);
    if (conflicting > 0)
        text += (place.database ? QStringLiteral(" Изменены в базе поверх ваших несохранённых "
                                                 "исправлений: %1 — отмечены в таблице, решите при "
                                                 "сохранении.")
                                : QStringLiteral(" Изменены в файле поверх ваших несохранённых "
                                                 "исправлений: %1 — отмечены в таблице, решите при "
                                                 "сохранении."))
                    .arg(conflicting);
    // A database has no files that another program could replace.
    if (!anew.isEmpty() && !place.database)
        text += QStringLiteral(" Файл %1 заменён другим и прочитан заново.")
                    .arg(anew.join(QStringLiteral(", ")));
    return text;
}
