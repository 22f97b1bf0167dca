#pragma once

#include <QObject>

namespace DevicleForm {

class MyForm;

// The corrections of the records the view lists (RecordEditing.h): delete
// the selected records, undo and redo a step, the undo and redo actions
// naming the step they would take, and the recovery file kept in step with
// the pending records that a step changes.
class Corrections : public QObject {
    Q_OBJECT
public:
    explicit Corrections(MyForm& form);

    void deleteSelectedRecords();
    // Undo (`back`) or redo one step, saying which.
    void takeStep(bool back);
    void showStepActions();

private:
    MyForm& form;
};

} // namespace DevicleForm
