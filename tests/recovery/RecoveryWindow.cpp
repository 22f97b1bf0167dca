// Stands in for the program in the recovery tests: opens the window in the
// folder given as its first argument, the way main does (the same signal
// handling, the same start with its restore question), types the test's
// records into the entry grid through the real widgets, says "ready" on
// standard output and waits until a signal or a kill ends it.
//
// recovery-window FOLDER TAG [COUNT]   types the first COUNT records (all)

#include "MyForm.h"
#include "ProgramLife.h"
#include "TextBridge.h"
#include "TypeIntoCell.h"
#include "TypedRecords.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: recovery-window FOLDER TAG [COUNT]\n");
        return 2;
    }
    textbridge::fixNarrowCodePage("UTF-8");
    QApplication app(argc, argv);
    DevicleForm::quitOnTerminationSignals(app);
    DevicleForm::reserveQtPoolThreads();
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[1])))
        return 2;
    const QString tag = QString::fromUtf8(argv[2]);
    const std::vector<TypedRecord> records = typedRecords(tag);
    const std::size_t count = argc > 3 ? std::size_t(std::atoi(argv[3])) : records.size();

    DevicleForm::MyForm form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 3;
    DevicleForm::startRecovery(form);

    auto* tabs = form.findChild<QTabWidget*>(QStringLiteral("tabControl1"));
    auto* grid = form.findChild<QTableWidget*>(QStringLiteral("dataGridView2"));
    tabs->setCurrentIndex(1);
    for (std::size_t i = 0; i < count && i < records.size(); ++i) {
        QTest::mouseClick(form.findChild<QPushButton*>(QString::fromLatin1(records[i].button)),
                          Qt::LeftButton);
        for (int c = 0; c < records[i].cells.size(); ++c)
            typeIntoCell(grid, c, records[i].cells[c]);
        QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("button72")), Qt::LeftButton);
    }
    std::printf("ready %zu\n", form.recoveryFile() ? std::size_t(1) : std::size_t(0));
    std::fflush(stdout);
    QApplication::exec();
    std::printf("quit\n");
    std::fflush(stdout);
    return 0;
}
