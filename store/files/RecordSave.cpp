#include "RecordSave.h"

#include "CategoryInfo.h"
#include "FilesLog.h"
#include "LineAppend.h"
#include "SaveExecutor.h"
#include "SaveJournal.h"
#include "SystemError.h"

#include <stdexcept>

namespace {

// The one line as the save command plans a pending record's.
SavePlan::Category oneLine(const QByteArray& line) {
    SavePlan::Category planned;
    planned.count = 1;
    planned.lines = line;
    planned.lineEnds.push_back(line.size());
    planned.appended.push_back(0);
    return planned;
}

void appendLocked(CategoryAppend& c, int category, const QString& path,
                  const SavePlan::Category& planned) {
    c.file = openForAppend(path, false);
    if (!c.file.isOpen()) {
        c.file = openForAppend(path, true);
        c.created = true;
    }
    const WorkControl waitForever;
    ProgressMeter meter(waitForever);
    lockCategoryFile(c, path, meter);
    if (const auto settled = settleJournal(c.file.get(), path, category); settled)
        qCInfo(filesLog).noquote()
            << "record save" << settled->fileName << "settled a journal -" << settled->message;
    planCategoryWrite(c, planned, category, path);
    writeDurably(c, path, category, SaveOptions{});
    if (!c.journal.isEmpty())
        removeJournal(c.journal);
    qCInfo(filesLog).noquote() << QStringLiteral("record save %1 - 1 record appended, %2 bytes%3")
                                      .arg(fullPath(path))
                                      .arg(c.write.batch.size())
                                      .arg(c.created ? QStringLiteral(", file created")
                                                     : QString());
}

} // namespace

void appendRecordLine(int category, const QString& path, const QByteArray& line) {
    CategoryAppend c;
    c.due = true;
    c.count = 1;
    try {
        appendLocked(c, category, path, oneLine(line));
    } catch (const std::runtime_error& e) {
        giveUp(c, path);
        qCWarning(filesLog).noquote() << "record save" << fullPath(path) << "failed -" << e.what();
        // The record knows its file by the name its category gives it.
        throw std::runtime_error(
            QStringLiteral("Запись категории «%1» не сохранена в «%2». %3")
                .arg(categoryCaption(category), path, QString::fromUtf8(e.what()))
                .toStdString());
    }
}

void installLockedRecordSave() { setRecordLineWriter(&appendRecordLine); }
