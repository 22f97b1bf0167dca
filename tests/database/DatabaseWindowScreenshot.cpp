// Takes the pictures of the window on a database, for docs/: a throwaway
// cluster of its own (as the tests make one) with the sample files
// imported, the window connected to it through «Подключение к базе данных»,
// a category listed and one of its records corrected here while another
// workstation changes it (the light red row and the status line), then the
// dialog after «Проверить». A tool that docs/take-screenshot.sh runs on
// purpose under Xvfb, never a test; its settings go to a folder of its own.
// Usage: database-window-screenshot <samples dir> <window.png> <dialog.png> <category 0-5>
#include "CategoryInfo.h"
#include "DatabaseChoice.h"
#include "DatabaseTransfer.h"
#include "LiveChanges.h"
#include "MyForm.h"
#include "Objects.h"
#include "PgConnection.h"
#include "PostgresCluster.h"
#include "SchemaSql.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

bool save(QWidget& widget, const QString& out) {
    // Nothing signals that the widget has laid out and painted what changed.
    QTest::qWait(500);
    if (!widget.grab().save(out)) {
        std::fprintf(stderr, "database-window-screenshot: cannot write %s\n", qPrintable(out));
        return false;
    }
    std::printf("%s: %dx%d\n", qPrintable(out), widget.width(), widget.height());
    return true;
}

int takePictures(const QStringList& args) {
    const QString samples = QFileInfo(args[1]).absoluteFilePath();
    const QString windowOut = QFileInfo(args[2]).absoluteFilePath();
    const QString dialogOut = QFileInfo(args[3]).absoluteFilePath();
    const int category = args[4].toInt();
    PostgresCluster& cluster = PostgresCluster::instance();
    const std::string database = cluster.newDatabase();
    const std::string conninfo = cluster.conninfo(database);
    PgConnection server(conninfo);
    schema::createSchema(server);
    importCategoryFiles(server, samples, false);

    const QTemporaryDir folder, settings;
    QDir::setCurrent(folder.path());
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
    Objects store;
    DevicleForm::MyForm form(store);
    auto* choice = new DatabaseChoice(form, store);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    choice->connectTo({conninfo, {}, false});
    const auto idle = [&] {
        return QTest::qWaitFor([&] { return !choice->connecting() && !form.isBusy(); }, 60000);
    };
    if (!idle() || !QTest::qWaitFor([&] { return choice->live()->listening(); }, 30000))
        return 1;
    auto* button = form.findChild<QPushButton*>(QStringLiteral("button%1").arg(category + 1));
    form.findChild<QTabWidget*>(QStringLiteral("tabControl1"))
        ->setCurrentWidget(button->parentWidget());
    QTest::mouseClick(button, Qt::LeftButton);
    if (!idle())
        return 1;
    // The first record corrected here, and changed on another workstation.
    store.withQueue(category, [&](auto& queue) {
        auto record = queue[0];
        record.name = "Исправлено здесь";
        store.replaceRecord(std::size_t(0), record);
    });
    server.run("UPDATE " + schema::tableName(category) +
               " SET name = 'Исправлено на кассе' WHERE id = (SELECT min(id) FROM " +
               schema::tableName(category) + ")");
    if (!QTest::qWaitFor([&] { return store.conflictCount() > 0; }, 10000))
        std::fprintf(stderr, "database-window-screenshot: no conflict came\n");
    if (!save(form, windowOut))
        return 1;

    ConnectionDialog dialog(QString::fromStdString(conninfo), &form);
    dialog.show();
    // With the keyring's answer: the box, or the note that there is none.
    if (!QTest::qWaitFor([&] { return !dialog.lookingUpKeyring(); }, 30000))
        std::fprintf(stderr, "database-window-screenshot: the keyring did not answer\n");
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("checkConnection")),
                      Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !dialog.checking(); }, 30000))
        std::fprintf(stderr, "database-window-screenshot: the check did not end\n");
    return save(dialog, dialogOut) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: database-window-screenshot <samples dir> <window.png> "
                             "<dialog.png> <category>\n");
        return 2;
    }
    PostgresCluster& cluster = PostgresCluster::instance();
    cluster.SetUp();
    if (!cluster.running()) {
        std::fprintf(stderr, "database-window-screenshot: no cluster: %s\n",
                     qPrintable(cluster.whyNot()));
        return 1;
    }
    int code = 1;
    try {
        code = takePictures(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "database-window-screenshot: %s\n", e.what());
    }
    cluster.TearDown();
    return code;
}
