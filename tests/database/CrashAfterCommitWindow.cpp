// Stands in for the program on a database in the test of a crash between a
// save's commit and the recovery file's update: opens the window on the
// database, the way the program does, with its recovery file, types the
// recovery tests' records into the entry grid through the real widgets,
// and saves. The moment the commit is in, before the recovery file hears of
// it, the process ends (exit code 42), as a crash or a kill there would end
// it.
//
// database-crash-window CONNINFO TAG

#include "DatabaseStorage.h"
#include "MyForm.h"
#include "ProgramLife.h"
#include "RecoveryFile.h"
#include "TextBridge.h"
#include "TypeIntoCell.h"
#include "TypedRecords.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <cstdio>
#include <unistd.h>

namespace {

// The database as the window reaches it, except that a save's worker ends
// the process once its transaction is committed: the recovery file, which
// the save would update next, still holds every record it wrote.
class EndsAfterCommit final : public RecordStorage {
public:
    explicit EndsAfterCommit(const std::string& conninfo) : database_(conninfo) {}
    StoragePlace place() const override { return database_.place(); }
    QStringList missingSources() const override { return database_.missingSources(); }
    void createSources() override { database_.createSources(); }
    std::unique_ptr<LoadTask> beginLoad(const Objects& store) override {
        return database_.beginLoad(store);
    }
    void refreshBeforeSave(Objects& store) override { database_.refreshBeforeSave(store); }
    ConflictSource conflictSource() const override { return database_.conflictSource(); }
    std::unique_ptr<SaveTask> beginSave(const Objects& store, const SaveOptions& options) override {
        SaveOptions ending = options;
        ending.whenDurable = [](const std::array<std::size_t, CategoryCount>&) {
            std::fputs("committed\n", stdout);
            std::fflush(stdout);
            ::_exit(42);
        };
        return database_.beginSave(store, ending);
    }
    std::unique_ptr<SettleTask> beginSettle() override { return database_.beginSettle(); }

private:
    DatabaseStorage database_;
};

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: database-crash-window CONNINFO TAG\n");
        return 2;
    }
    textbridge::fixNarrowCodePage("UTF-8");
    QApplication app(argc, argv);
    DevicleForm::reserveQtPoolThreads();
    const std::vector<TypedRecord> records = typedRecords(QString::fromUtf8(argv[2]));

    DevicleForm::MyForm form;
    form.useStorage(std::make_unique<EndsAfterCommit>(argv[1]));
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 3;
    DevicleForm::startRecovery(form);
    if (!form.recoveryFile())
        return 4;

    auto* tabs = form.findChild<QTabWidget*>(QStringLiteral("tabControl1"));
    auto* grid = form.findChild<QTableWidget*>(QStringLiteral("dataGridView2"));
    tabs->setCurrentIndex(1);
    for (const TypedRecord& record : records) {
        QTest::mouseClick(form.findChild<QPushButton*>(QString::fromLatin1(record.button)),
                          Qt::LeftButton);
        for (int c = 0; c < record.cells.size(); ++c)
            typeIntoCell(grid, c, record.cells[c]);
        QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("button72")), Qt::LeftButton);
    }
    std::printf("typed %zu\n", form.recoveryFile()->read().entries.size());
    std::fflush(stdout);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("button8")), Qt::LeftButton);
    // The save's worker ends the process; should it not, the save failed.
    const bool ended = QTest::qWaitFor([&] { return !form.isBusy(); }, 60000);
    std::fputs(ended ? "the save ended without a commit\n" : "the save did not end\n", stderr);
    return 5;
}
