// Opens the window in the folder given as its argument the way main does,
// adds a record, then limits its own address space to what it uses now
// plus a margin (RLIMIT_AS) and loads the folder's category files, which
// are far larger than the margin. The load must fail through the failure
// dialog, which this program answers «Продолжить», and leave the store as
// it was; then it adds and saves one more record. It reports each step on
// standard output; a hang is the parent's to notice.
//
// memory-limited-window FOLDER MARGIN_MEGABYTES

#include "CommandGuard.h"
#include "MyForm.h"
#include "ProgramLife.h"
#include "TextBridge.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void addGift(DevicleForm::MyForm& form, const QString& name) {
    auto* tabs = form.findChild<QTabWidget*>(QStringLiteral("tabControl1"));
    auto* grid = form.findChild<QTableWidget*>(QStringLiteral("dataGridView2"));
    tabs->setCurrentIndex(1);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("button42")), Qt::LeftButton);
    const QStringList cells{"9990", "4", "Красный", name, "Bosch", "2", "1", "77", "300", "Кружка"};
    for (int c = 0; c < cells.size(); ++c)
        grid->setItem(0, c, new QTableWidgetItem(cells[c]));
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("button72")), Qt::LeftButton);
}

// The address space the process has mapped now, in bytes.
rlim_t mappedBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return rlim_t(statm.readAll().split(' ').value(0).toULongLong()) *
           rlim_t(::sysconf(_SC_PAGESIZE));
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: memory-limited-window FOLDER MARGIN_MEGABYTES\n");
        return 2;
    }
    textbridge::fixNarrowCodePage("UTF-8");
    QApplication app(argc, argv);
    DevicleForm::quitOnTerminationSignals(app);
    DevicleForm::reserveQtPoolThreads();
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[1])))
        return 2;
    DevicleForm::MyForm form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 3;
    addGift(form, QStringLiteral("Чайник до загрузки"));
    const std::size_t before = processStore().pendingCount();

    // Answers the failure dialog as the operator would.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->windowTitle() != guard::title)
            return;
        say(QStringLiteral("failure: ") + box->text());
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == guard::goOn)
                button->click();
        }
    });
    answer.start(5);

    const rlim_t limit = mappedBytes() + rlim_t(std::atoll(argv[2])) * 1024 * 1024;
    const rlimit space{limit, limit};
    if (::setrlimit(RLIMIT_AS, &space) != 0)
        return 4;
    say(QStringLiteral("limited"));
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("button7")), Qt::LeftButton);
    if (!QTest::qWaitFor([&form] { return !form.isBusy(); }, 60000))
        return 5;
    say(QStringLiteral("loaded records: %1").arg(processStore().size(0)));
    say(QStringLiteral("pending: %1 of %2").arg(processStore().pendingCount()).arg(before));

    addGift(form, QStringLiteral("Чайник после загрузки"));
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("button8")), Qt::LeftButton);
    if (!QTest::qWaitFor([&form] { return !form.isBusy(); }, 60000))
        return 5;
    say(QStringLiteral("pending after save: %1").arg(processStore().pendingCount()));
    return 0;
}
