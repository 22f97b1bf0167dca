#include "DesktopIdentity.h"
#include "MyForm.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <clocale>

// Starts the program: the window over the process's store, in the working
// directory's category files. There are no options; the exit code is 0
// however the event loop ended.
int main(int argc, char* argv[]) {
    // The narrow code page of the records' texts follows the environment's locale.
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    applyDesktopIdentity();

    // Qt's own texts (standard buttons, context menus of text fields) in Russian.
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    DevicleForm::MyForm form;
    form.show();
    QApplication::exec();
    return 0;
}
