#include "DesktopIdentity.h"
#include "MyForm.h"
#include "ProgramLife.h"
#include "QtTranslation.h"

#include <QApplication>
#include <clocale>

// Starts the program: the window over the process's store, in the working
// directory's category files. There are no options; the exit code is 0
// however the event loop ended. The records added and not yet saved are
// kept in a recovery file until they are saved or deliberately dropped; a
// signal or a crash leaves it for the next start to offer.
int main(int argc, char* argv[]) {
    // The narrow code page of the records' texts follows the environment's locale.
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    DevicleForm::quitOnTerminationSignals(app);
    DevicleForm::reserveQtPoolThreads();
    applyDesktopIdentity();
    installQtRussianTranslation(app);

    DevicleForm::MyForm form;
    form.show();
    DevicleForm::startRecovery(form);
    QApplication::exec();
    return 0;
}
