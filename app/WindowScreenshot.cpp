#include "MyForm.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <clocale>
#include <cstdio>

// Takes the README's picture of the window: starts it in the folder of
// category files given as the first argument, loads them, lists the first
// category and saves what the screen shows of the window as the PNG named
// by the second argument. Run it under a real X server such as Xvfb.
int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: window-screenshot <folder of category files> <out.png>\n");
        return 2;
    }
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[2]));
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "window-screenshot: no folder %s\n", argv[1]);
        return 2;
    }
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    DevicleForm::MyForm form;
    form.move(0, 0);
    form.show();
    form.findChild<QPushButton*>(QStringLiteral("button7"))->click();
    form.findChild<QPushButton*>(QStringLiteral("button1"))->click();

    int status = 1;
    // Give the window server time to map and paint the window.
    QTimer::singleShot(1500, [&] {
        const QPixmap shot = form.screen()->grabWindow(form.winId());
        status = shot.save(output, "PNG") ? 0 : 1;
        QApplication::quit();
    });
    QApplication::exec();
    return status;
}
