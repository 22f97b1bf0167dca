#pragma once

#include <QObject>

#include <QString>
#include <functional>
#include <vector>

struct JobOutcome;
struct SaveSummary;
struct SettledJournal;
class LoadTask;
struct LoadReport;
class SaveTask;

namespace DevicleForm {

class MyForm;

// The commands that read and write the records where they live, each a job
// of the window through its storage (MyForm::storage, RecordStorage.h):
// «Загрузить из файла» (the load, or a refresh of what was read before),
// «Сохранить в файл» (the corrections' conflicts asked first, a file that
// cannot hold a text offered in UTF-8) and the settling at start of what
// saves cut short left.
class FileCommands : public QObject {
    Q_OBJECT
public:
    explicit FileCommands(MyForm& form);

    void load();
    void save();
    void settleAtStart(
        std::function<void(const std::vector<SettledJournal>& settled, bool cancelled)> then);

private:
    void finishLoad(const JobOutcome& outcome, LoadTask& load);
    void showLoaded(const LoadReport& report);
    void finishSave(const JobOutcome& outcome, SaveTask& save);
    void showSaved(const SaveSummary& summary);
    void refreshBeforeSave();
    bool offerUtf8(const SaveSummary& refused, const QString& why);

    MyForm& form;
};

} // namespace DevicleForm
