#include "CategoryLoad.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"

#include <QStringList>

std::size_t LoadSummary::totalRecords() const {
    std::size_t total = 0;
    for (const FileLoadSummary& file : files)
        total += file.records;
    return total;
}

QString LoadSummary::describe() const {
    QStringList counts;
    for (int k = 0; k < CategoryCount; ++k)
        counts << QStringLiteral("%1 — %2").arg(categoryCaption(k)).arg(files[k].records);
    QStringList lines;
    lines << QStringLiteral("Загружено записей: %1 (%2).")
                 .arg(totalRecords())
                 .arg(counts.join(QStringLiteral(", ")));
    for (const FileLoadSummary& file : files) {
        if (file.shortLines > 0 || file.unparsedLines > 0) {
            QStringList numbers;
            for (std::size_t n : file.problemLines)
                numbers << QString::number(n);
            lines << QStringLiteral("%1: неполных строк — %2, строк с нечисловым значением "
                                    "(прочитано как 0) — %3; строки %4%5.")
                         .arg(file.fileName)
                         .arg(file.shortLines)
                         .arg(file.unparsedLines)
                         .arg(numbers.join(QStringLiteral(", ")),
                              file.shortLines + file.unparsedLines > file.problemLines.size()
                                  ? QStringLiteral(" и другие")
                                  : QString());
        }
        if (file.encoding == FileEncoding::Windows1251)
            lines << QStringLiteral("%1 прочитан в кодировке Windows-1251.").arg(file.fileName);
        else if (file.invalidBytes)
            lines
                << QStringLiteral("%1: недопустимые байты заменены знаком «�».").arg(file.fileName);
    }
    return lines.join(u'\n');
}

LoadResult loadCategoryFiles(const CategoryFileNames& fileNames) {
    // Every file is read before any record is made, so that a missing or
    // unreadable file leaves the store exactly as it was.
    std::array<QByteArray, CategoryCount> contents;
    for (int k = 0; k < CategoryCount; ++k)
        contents[k] = readCategoryFile(fileNames[k]);

    LoadResult result;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        FileLoadSummary& summary = result.summary.files[k];
        summary.fileName = fileNames[k];
        DecodedText decoded = decodeFileTextOrWindows1251(contents[k]);
        contents[k] = QByteArray(); // the text now holds it
        summary.encoding = decoded.encoding;
        summary.invalidBytes = decoded.hadInvalidBytes;
        parseCategoryText<Leaf>(decoded.text, result.records.of<Leaf>(), summary);
    });
    return result;
}

void appendLoaded(Objects& store, LoadedRecords&& records) {
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        for (Leaf& record : records.of<Leaf>())
            store.queue<Leaf>().push(std::move(record));
        records.of<Leaf>().clear();
    });
}
