#pragma once

#include <QObject>

#include <QString>

class QCloseEvent;

namespace DevicleForm {

class MyForm;

// How the window leaves its records: the close (asked about unsaved records
// and a typed row, carried out after a running command, or after the save
// its question started), the switch to another folder (the same question),
// and «Выйти» of a failure dialog.
class WindowLife : public QObject {
    Q_OBJECT
public:
    explicit WindowLife(MyForm& form);

    void close(QCloseEvent* event);
    void switchFolder(const QString& folder);
    // «Выйти» of the failure dialog: ends the program, asking first, as a
    // close does, when records or a typed row would be lost.
    void quitFromFailure();
    // A command has ended: a close asked for meanwhile follows.
    void commandEnded();

    // What follows the save that is ending, had a question started it.
    struct SaveFollowUp {
        bool close = false;
        bool rowAnswered = false;
    };
    // Called first when a save ends, however it ended.
    SaveFollowUp saveEnding();
    // Called once it has written everything it was asked to.
    void saveSucceeded(const SaveFollowUp& followUp);

private:
    void accept(QCloseEvent* event);
    void enterFolder(const QString& folder);
    void endIfQuitting();

    MyForm& form;
    // Closed while a command ran: asked for again once it has ended.
    bool closeAfterCommand = false;
    // The running save was started by the close question's «Сохранить»:
    // the window closes once it has succeeded.
    bool closeWhenSaved = false;
    // The close question that started the running save named the typed row.
    bool entryRowAnswered = false;
    // The program ends once the window has closed («Выйти» of a failure).
    bool quitWhenClosed = false;
    // The folder to enter once the running save has succeeded.
    QString folderAfterSave;
};

} // namespace DevicleForm
