// Takes a picture of the window as the operator sees it, for docs/: the
// sample files loaded and a category listed, at the desktop's default font
// or at an application font of a given pixel size. A tool that
// docs/take-screenshot.sh runs on purpose under Xvfb, never a test.
// Usage: window-screenshot <samples dir> <out.png> <category 0-5> [font pixels]
#include "CategoryInfo.h"
#include "MyForm.h"
#include "Objects.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr,
                     "usage: window-screenshot <samples dir> <out.png> <category> [font pixels]\n");
        return 2;
    }
    const QString samples = QFileInfo(args[1]).absoluteFilePath();
    const QString out = QFileInfo(args[2]).absoluteFilePath();
    const int category = args[3].toInt();
    if (args.size() > 4) {
        QFont font = QApplication::font();
        font.setPixelSize(args[4].toInt());
        QApplication::setFont(font);
    }
    QTemporaryDir folder;
    for (int k = 0; k < CategoryCount; ++k) {
        if (!QFile::copy(samples + u'/' + categoryFileName(k),
                         folder.filePath(categoryFileName(k)))) {
            std::fprintf(stderr, "window-screenshot: no sample %s\n",
                         qPrintable(categoryFileName(k)));
            return 1;
        }
    }
    QDir::setCurrent(folder.path());

    Objects store;
    DevicleForm::MyForm form(store);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    const auto press = [&](const QString& name) {
        auto* button = form.findChild<QPushButton*>(name);
        form.findChild<QTabWidget*>(QStringLiteral("tabControl1"))
            ->setCurrentWidget(button->parentWidget());
        QTest::mouseClick(button, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !form.isBusy(); }, 60000))
            std::fprintf(stderr, "window-screenshot: the command did not end\n");
    };
    press(QStringLiteral("button7"));
    press(QStringLiteral("button%1").arg(category + 1));
    QTest::qWait(300);
    if (!form.grab().save(out)) {
        std::fprintf(stderr, "window-screenshot: cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("%s: %dx%d\n", qPrintable(out), form.width(), form.height());
    return 0;
}
