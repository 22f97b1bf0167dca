/*
 * Turns the counts of a load, a save, a refresh and a transfer into Russian sentences for the
 * operator. Each function works from its arguments alone and keeps nothing between calls.
 * Categories are walked by index from 0, and the same index picks the count and the caption or
 * file name, so the parts come out in category order. The load and the transfer name every
 * category, while the save names only those with a count above zero.
 */
#include "SummaryMessages.h"

#include "CategoryInfo.h"

#include <QStringList>

namespace messages {

QString loadSummaryText(const LoadSummary& summary) {
    QStringList counts;
    for (int k = 0; k < CategoryCount; ++k)
        counts << QStringLiteral("%1 — %2").arg(categoryCaption(k)).arg(summary.files[k].records);
    QStringList lines;
    lines << QStringLiteral("Загружено записей: %1 (%2).")
                 .arg(summary.totalRecords())
                 .arg(counts.join(QStringLiteral(", ")));
    for (const FileLoadSummary& file : summary.files) {
        // A file adds up to three lines of its own below the totals, one for each kind of trouble,
        // and none when it had no trouble.
        if (file.shortLines > 0 || file.unparsedLines > 0) {
            QStringList numbers;
            // Stops at whichever ends first, the recorded line numbers or the limit on how many
            // are described.
            for (std::size_t i = 0;
                 i < file.problemLines.size() && i < FileLoadSummary::problemLinesDescribed; ++i)
                numbers << QString::number(file.problemLines[i]);
            // A single number 7 reads «строка 7», two read «строки 7, 9». When 12 lines are
            // doubtful and 10 are listed, «и другие» says that the list is not whole.
            lines << QStringLiteral("%1: неполных строк — %2, строк с нечисловым значением "
                                    "(прочитано как 0) — %3; %4 %5%6.")
                         .arg(file.fileName)
                         .arg(file.shortLines)
                         .arg(file.unparsedLines)
                         .arg(numbers.size() == 1 ? QStringLiteral("строка")
                                                  : QStringLiteral("строки"),
                              numbers.join(QStringLiteral(", ")),
                              file.doubtfulLines > std::size_t(numbers.size())
                                  ? QStringLiteral(" и другие")
                                  : QString());
        }
        if (file.windows1251Lines > 0) {
            lines << QStringLiteral("%1: строк в кодировке Windows-1251 — %2.")
                         .arg(file.fileName)
                         .arg(file.windows1251Lines);
        }
        if (file.invalidBytes)
            lines
                << QStringLiteral("%1: недопустимые байты заменены знаком «�».").arg(file.fileName);
    }
    return lines.join(u'\n');
}

QString saveSummaryText(const SaveSummary& summary) {
    std::size_t changed = 0;
    for (std::size_t n : summary.rewritten)
        changed += n;
    // Both kinds of work must be absent: a save that only changed existing records has a total of
    // 0 and still has something to report.
    if (summary.total() == 0 && changed == 0)
        return QStringLiteral("Новых записей для сохранения нет.");
    QStringList parts;
    for (int k = 0; k < CategoryCount; ++k) {
        if (summary.written[k] > 0)
            parts << QStringLiteral("%1 — %2").arg(categoryCaption(k)).arg(summary.written[k]);
    }
    QString text = QStringLiteral("Сохранено записей: %1 (%2).")
                       .arg(summary.total())
                       .arg(parts.join(QStringLiteral(", ")));
    // With no new records the sentence above would read 0 with empty parentheses, so it is dropped
    // and the changed records stand alone.
    if (summary.total() == 0)
        text.clear();
    if (changed > 0) {
        QStringList files;
        for (int k = 0; k < CategoryCount; ++k) {
            if (summary.rewritten[k] > 0)
                files
                    << QStringLiteral("%1 — %2").arg(categoryCaption(k)).arg(summary.rewritten[k]);
        }
        // The space is needed only after a first sentence. With 3 new and 2 changed lines the text
        // reads «Сохранено записей: 3 (…). Изменено строк в файлах: 2 (…).»
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) +
                (summary.database ? QStringLiteral("Изменено записей в базе: %1 (%2).")
                                  : QStringLiteral("Изменено строк в файлах: %1 (%2)."))
                    .arg(changed)
                    .arg(files.join(QStringLiteral(", ")));
    }
    return text;
}

QString refreshSummaryText(const RefreshSummary& summary, const CategoryFileNames& fileNames) {
    if (!summary.any())
        return {};
    // Sums over all categories; the refresh text gives totals only and names single files just
    // where they were read anew.
    std::size_t a = 0, c = 0, r = 0, conflicting = 0;
    QStringList anew;
    for (int k = 0; k < CategoryCount; ++k) {
        a += summary.added[k];
        c += summary.changed[k];
        r += summary.removed[k];
        conflicting += summary.conflicts[k];
        if (summary.readAnew[k])
            anew << QStringLiteral("«%1»").arg(fileNames[k]);
    }
    const QString from = summary.source == RefreshSummary::Source::Database
                             ? QStringLiteral("Из базы")
                             : QStringLiteral("Из файлов");
    QString text =
        QStringLiteral("%1: добавлено %2, изменено %3, удалено %4.").arg(from).arg(a).arg(c).arg(r);
    // Conflicts and files read anew add sentences of their own, so a plain refresh stays one line.
    if (conflicting > 0)
        text += QStringLiteral(" Изменены в файле поверх ваших несохранённых исправлений: %1 — "
                               "отмечены в таблице, решите при сохранении.")
                    .arg(conflicting);
    if (!anew.isEmpty())
        text += QStringLiteral(" Файл %1 заменён другим и прочитан заново.")
                    .arg(anew.join(QStringLiteral(", ")));
    return text;
}

QString transferSummaryText(Transfer transfer,
                            const std::array<std::size_t, CategoryCount>& records,
                            const std::array<bool, CategoryCount>& fileMissing) {
    std::size_t total = 0;
    QStringList parts;
    for (int k = 0; k < CategoryCount; ++k) {
        const auto n = std::size_t(k);
        // The total takes in every category's count, also that of a missing file, whose part below
        // shows «нет файла» in place of a number.
        total += records[n];
        parts += fileMissing[n] ? QStringLiteral("%1: нет файла").arg(categoryCaption(k))
                                : QStringLiteral("%1: %2").arg(categoryCaption(k)).arg(records[n]);
    }
    return QStringLiteral("%1: %2 (%3).")
        .arg(transfer == Transfer::Import ? QStringLiteral("Импортировано записей")
                                          : QStringLiteral("Выгружено записей"))
        .arg(total)
        .arg(parts.join(QStringLiteral(", ")));
}

} // namespace messages
