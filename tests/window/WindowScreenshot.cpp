// Takes a picture of the window as the operator sees it, for docs/: the
// sample files loaded and a category listed, at the desktop's default font
// or at an application font of a given pixel size (0: the default). The
// mode «maximised» turns «Таблицы по размеру окна» on and maximises the
// window; «search:TEXT» searches all categories for TEXT and takes the
// search window instead. A tool that docs/take-screenshot.sh runs on
// purpose under Xvfb, never a test; its settings go to a folder of its own.
// Usage: window-screenshot <samples dir> <out.png> <category 0-5> [font pixels] [mode]
#include "CategoryInfo.h"
#include "MyForm.h"
#include "Objects.h"
#include "SearchWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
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
    if (args.size() > 4 && args[4].toInt() > 0) {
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
    const QTemporaryDir settings;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
    const QString mode = args.size() > 5 ? args[5] : QString();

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
    QWidget* shot = &form;
    if (mode == QStringLiteral("maximised")) {
        form.findChild<QAction*>(QStringLiteral("gridsFollowWindow"))->setChecked(true);
        form.showMaximized();
        // Without a window manager (a bare Xvfb) nobody maximises it: the
        // window then takes the screen's available area as one would.
        const QRect area = form.screen()->availableGeometry();
        if (!QTest::qWaitFor([&] { return form.height() >= area.height() - 40; }, 2000)) {
            form.showNormal();
            form.setGeometry(area);
            if (!QTest::qWaitFor([&] { return form.height() >= area.height() - 40; }, 2000))
                std::fprintf(stderr, "window-screenshot: the window did not take the area\n");
        }
    } else if (mode.startsWith(QStringLiteral("search:"))) {
        form.findChild<QAction*>(QStringLiteral("searchAll"))->trigger();
        auto* search = form.findChild<SearchWindow*>(QStringLiteral("searchWindow"));
        search->search(mode.mid(7));
        if (!QTest::qWaitFor([&] { return !search->isSearching() && !form.isBusy(); }, 60000))
            std::fprintf(stderr, "window-screenshot: the search did not end\n");
        shot = search;
    }
    // Nothing signals that the window has laid out and painted what the
    // commands changed: a moment's events let it, as the operator would see.
    QTest::qWait(500);
    if (!shot->grab().save(out)) {
        std::fprintf(stderr, "window-screenshot: cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("%s: %dx%d\n", qPrintable(out), shot->width(), shot->height());
    return 0;
}
