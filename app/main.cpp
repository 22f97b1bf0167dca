#include "DesktopIdentity.h"
#include "MyForm.h"
#include "QtTranslation.h"

#include <QApplication>
#include <clocale>

// Starts the program: the window over the process's store, in the working
// directory's category files. There are no options; the exit code is 0
// however the event loop ended.
int main(int argc, char* argv[]) {
    // The narrow code page of the records' texts follows the environment's locale.
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    applyDesktopIdentity();
    installQtRussianTranslation(app);

    DevicleForm::MyForm form;
    form.show();
    QApplication::exec();
    return 0;
}
