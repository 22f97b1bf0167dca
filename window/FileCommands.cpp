#include "FileCommands.h"

#include "AddTab.h"
#include "BackgroundWork.h"
#include "ConflictChoice.h"
#include "FailureMessages.h"
#include "FirstStart.h"
#include "MyForm.h"
#include "RecoveryKeeper.h"
#include "RussianCounts.h"
#include "StatusLine.h"
#include "SummaryMessages.h"
#include "ViewTab.h"
#include "WaitCursor.h"
#include "WindowLife.h"
#include "WindowLog.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace DevicleForm {

namespace {

// Whether the work ended by WorkCancelled (a cancel it noticed); any other
// failure is thrown, for the guard to show as any command's.
bool failedByCancel(const JobOutcome& outcome) {
    if (!outcome.failure)
        return false;
    try {
        std::rethrow_exception(outcome.failure);
    } catch (const WorkCancelled&) {
        return true;
    }
}

QStringList loadedWordings(const LoadSummary& summary) {
    const QString total = countText(summary.totalRecords());
    const QString pointer = StatusLine::detailsPointer();
    bool doubtful = !summary.settled.empty();
    for (const FileLoadSummary& file : summary.files) {
        doubtful = doubtful || file.shortLines > 0 || file.unparsedLines > 0 || file.invalidBytes ||
                   file.windows1251Lines > 0;
    }
    if (doubtful) {
        return {QStringLiteral("Загружено записей: %1. Есть замечания — %2").arg(total, pointer),
                QStringLiteral("Загружено: %1. Есть замечания — %2").arg(total, pointer),
                QStringLiteral("Загружено: %1. Замечания — %2").arg(total, pointer),
                QStringLiteral("Загружено: %1. Замечания…").arg(total)};
    }
    return {QStringLiteral("Загружено записей: %1. Итог по файлам — %2").arg(total, pointer),
            QStringLiteral("Загружено записей: %1. Подробнее…").arg(total),
            QStringLiteral("Загружено: %1. Подробнее…").arg(total),
            QStringLiteral("Загружено: %1.").arg(total)};
}

} // namespace

FileCommands::FileCommands(MyForm& form) : form(form) {}

void FileCommands::settleAtStart(
    std::function<void(const std::vector<SettledJournal>& settled, bool cancelled)> then) {
    std::shared_ptr<SettleTask> settle = form.storage().beginSettle();
    form.startJob(
        {QStringLiteral("Запуск"), QStringLiteral("Завершение прерванных сохранений…")},
        [settle](const WorkControl& control) { settle->run(control); },
        [settle, then = std::move(then)](const JobOutcome& outcome) {
            const bool cancelled = failedByCancel(outcome) || outcome.stopAsked;
            then(settle->settled(), cancelled);
        });
}

void FileCommands::load() {
    RecordStorage& records = form.storage();
    if (records.missingSources().size() == CategoryCount &&
        !offerToCreateCategoryFiles(&form, records)) {
        form.status->show(QStringLiteral("Загрузка отменена."),
                          QStringLiteral("Загрузка отменена: в папке «%1» нет файлов категорий.")
                              .arg(QDir::toNativeSeparators(QDir::currentPath())));
        return;
    }
    std::shared_ptr<LoadTask> load = records.beginLoad(form.store);
    form.startJob(
        {QStringLiteral("Загрузка"), records.place().database
                                         ? QStringLiteral("Чтение записей из базы данных…")
                                         : QStringLiteral("Чтение файлов категорий…")},
        [load](const WorkControl& control) { load->run(control); },
        [this, load](const JobOutcome& outcome) { finishLoad(outcome, *load); });
}

void FileCommands::finishLoad(const JobOutcome& outcome, LoadTask& load) {
    // Also when the files were read in full before the request got through:
    // the operator asked to keep the store as it was.
    if (failedByCancel(outcome) || outcome.stopAsked) {
        qCInfo(windowLog) << "load cancelled - the store left as it was";
        form.status->show(QStringLiteral("Загрузка отменена."),
                          QStringLiteral("Загрузка отменена, ни одна запись не добавлена."));
        return;
    }
    auto report = std::make_shared<const LoadReport>(load.finish(form.store));
    const LoadSummary& summary = report->summary;
    qCInfo(windowLog) << "load done -" << summary.totalRecords() << "records read,"
                      << summary.settled.size() << "journals settled";
    form.recovery->forgetSettled(summary.settled);
    if (!form.data)
        form.viewTab->showCategory(form.currentobj);
    // The records listed are what the operator waits for: where they live
    // and what the load found are worded once the grid has been painted.
    form.finishAfterPaint([this, report] { showLoaded(*report); });
}

void FileCommands::showLoaded(const LoadReport& report) {
    form.showPlace(); // a database names itself once connected
    const RefreshSummary& refresh = report.refresh;
    const LoadSummary& summary = report.summary;
    form.status->keepLoadDetails(loadDetails(summary));
    if (refresh.any()) {
        // A load of files read before: what changed in them.
        const QString changes = messages::refreshSummaryText(refresh, form.filenames);
        form.status->show(
            {changes + u' ' + StatusLine::detailsPointer(), changes},
            changes + u'\n' +
                messages::withSettledJournals(summary.settled, messages::loadSummaryText(summary)),
            true);
        return;
    }
    form.status->show(
        loadedWordings(summary),
        messages::withSettledJournals(summary.settled, messages::loadSummaryText(summary)), true);
}

// Corrections are written against the files as they are now: the files
// that get lines rewritten are refreshed first, and every record whose own
// line changed elsewhere under a correction here is put to the operator.
void FileCommands::refreshBeforeSave() {
    {
        WaitCursor busy;
        form.storage().refreshBeforeSave(form.store);
    }
    if (form.store.conflictCount() > 0)
        resolveConflicts(&form, form.store, form.storage().conflictSource());
}

// A Windows-1251 file that cannot hold a text: the operator may have the
// whole file written in UTF-8 instead of changing the text. True when the
// save goes on that way.
bool FileCommands::offerUtf8(const SaveSummary& refused, const QString& why) {
    QStringList files;
    for (int k = 0; k < CategoryCount; ++k) {
        if (refused.unencodable[k])
            files << QStringLiteral("«%1»").arg(form.filenames[k]);
    }
    if (files.isEmpty())
        return false;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Знак не помещается в кодировку файла"),
                    why, QMessageBox::NoButton, &form);
    box.setObjectName(QStringLiteral("utf8Question"));
    box.setInformativeText(
        QStringLiteral("Файл %1 можно перевести в UTF-8: все его строки останутся как есть, но "
                       "будут записаны в UTF-8, и в нём поместится любой знак. Или исправьте "
                       "текст записи и сохраните снова.")
            .arg(files.join(QStringLiteral(", "))));
    QPushButton* convert =
        box.addButton(QStringLiteral("Перевести файл в UTF-8"), QMessageBox::AcceptRole);
    QPushButton* correct =
        box.addButton(QStringLiteral("Исправить текст"), QMessageBox::RejectRole);
    box.setDefaultButton(correct);
    box.setEscapeButton(correct);
    box.exec();
    if (box.clickedButton() != convert)
        return false;
    for (int k = 0; k < CategoryCount; ++k) {
        if (refused.unencodable[k])
            convertToUtf8(form.store, k);
    }
    // Once this save's result is applied, the save again.
    QTimer::singleShot(0, this, [this] { form.guarded([this] { save(); }); });
    return true;
}

void FileCommands::save() {
    refreshBeforeSave();
    // The lines are taken from the store here, on its own thread; the
    // worker only writes them (and hands the recovery file what it wrote),
    // and the records are marked saved here again once it has ended.
    RecordStorage& records = form.storage();
    std::shared_ptr<SaveTask> task = records.beginSave(form.store, form.recovery->saveHooks());
    form.startJob(
        {QStringLiteral("Сохранение"), records.place().database
                                           ? QStringLiteral("Запись изменений в базу данных…")
                                           : QStringLiteral("Запись файлов категорий…")},
        [task](const WorkControl& control) { task->run(control); },
        [this, task](const JobOutcome& outcome) { finishSave(outcome, *task); });
}

void FileCommands::finishSave(const JobOutcome& outcome, SaveTask& task) {
    const WindowLife::SaveFollowUp followUp = form.life->saveEnding();
    if (failedByCancel(outcome)) {
        qCInfo(windowLog) << "save cancelled -" << form.store.pendingCount() << "records not saved";
        form.status->show(
            QStringLiteral("Сохранение отменено."),
            QStringLiteral("Сохранение отменено, файлы не изменены. Не сохранено: %1.")
                .arg(countText(form.store.pendingCount())));
        return;
    }
    SaveSummary summary;
    try {
        summary = task.finish(form.store);
    } catch (const SaveError& e) {
        form.recovery->afterSave(e.summary);
        qCWarning(windowLog) << "save incomplete -" << e.summary.total() << "records saved,"
                             << form.store.changeCount() << "changes not saved";
        // What did go in, if anything; never that there was nothing to save.
        QString full = messages::saveFailureText(e);
        if (e.summary.total() > 0)
            full = messages::saveSummaryText(e.summary) + u'\n' + full;
        form.status->show(QStringLiteral("Сохранено не всё. Не сохранено: %1.")
                              .arg(countText(form.store.changeCount())),
                          full);
        if (offerUtf8(e.summary, full))
            return;
        throw;
    }
    form.recovery->afterSave(summary);
    qCInfo(windowLog) << "save done -" << summary.total() << "records saved,"
                      << form.store.changeCount() << "changes left";
    showSaved(summary);
    form.life->saveSucceeded(followUp);
}

void FileCommands::showSaved(const SaveSummary& summary) {
    QString full = messages::saveSummaryText(summary);
    QStringList created;
    for (int k = 0; k < CategoryCount; ++k) {
        if (summary.created[k])
            created << form.filenames[k];
    }
    if (!created.isEmpty())
        full += QStringLiteral("\nСозданы файлы: %1.").arg(created.join(QStringLiteral(", ")));
    const QString text =
        summary.total() == 0
            ? messages::saveSummaryText(summary)
            : QStringLiteral("Сохранено записей: %1.").arg(countText(summary.total()));
    QStringList wordings{text};
    if (summary.total() == 0 && form.addTab->rowTyped()) {
        wordings = QStringList{AddTab::rowReminder(),
                               QStringLiteral("Нечего сохранять: в строке ввода есть "
                                              "недобавленная запись."),
                               QStringLiteral("Строка ввода не добавлена.")};
        full += u'\n' + AddTab::rowReminder();
    }
    form.status->show(wordings, full);
}

} // namespace DevicleForm
