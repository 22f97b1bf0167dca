// "Загрузить из файла" and "Сохранить в файл" driven through the window,
// and the view of the store that they and the add command change.
#include "CategoryLine.h"
#include "FailureMessages.h"
#include "FormFixture.h"
#include "RecoveryFile.h"
#include "SaveJournal.h"
#include "StateFolder.h"
#include "Windows1251.h"
#include <QScopeGuard>
#include <QTemporaryDir>

#include <QFileInfo>
#include <QLabel>
#include <QStringEncoder>
#include <QWindow>
#include <gmock/gmock.h>
#include <sys/stat.h>

namespace {

using ::testing::HasSubstr;

// Repair lines have nine fields and close with text, not with a semicolon, so whatever stands
// before the line feed lands in the last field. Both lines hold Cyrillic text, which makes the
// encoding they are written in matter.
const QString repairLine1 = "1200;1;Чёрный;Пылесос;Samsung;2;Не включается;5;Средняя";
const QString repairLine2 = "800;1;Красный;Электрочайник;Tefal;1;Сломана кнопка;2;Низкая";

// WriteBom puts the byte order mark in front of the text. encode() hands back a proxy that still
// refers to the encoder, so the bytes must be made here, by the QByteArray return type, while the
// encoder is alive.
QByteArray encoded(const QString& text, QStringConverter::Encoding encoding) {
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

// One Repair file's bytes; each must load as the two lines above, with no
// carriage return left at the end of the text that closes a Repair line.
struct RepairFile {
    const char* what;
    QByteArray bytes;
    // GoogleTest finds this by argument-dependent lookup, so a failing case is reported by its
    // short name instead of a dump of its bytes.
    friend void PrintTo(const RepairFile& f, std::ostream* out) { *out << f.what; }
};

class LoadRepairFile : public FormTest, public ::testing::WithParamInterface<RepairFile> {};

// Runs once for each shape of the file below. The same two records must come out whatever the
// encoding, line ends or blank lines were.
TEST_P(LoadRepairFile, GivesOneRecordPerLineInFileOrder) {
    // The category files must all exist before the load, since a missing one stops it; Repair.txt
    // is then given the bytes of the case.
    writeCategoryFiles();
    writeFile("Repair.txt", GetParam().bytes);
    press("button7");

    // Fatal on a wrong count, because the lines below index both records.
    ASSERT_EQ(store.rep.size(), 2u);
    // The closing field is where a carriage return would stay if the line were cut at the line
    // feed alone.
    EXPECT_EQ(store.rep[0].repairdifficult, "Средняя");
    EXPECT_EQ(store.rep[1].repairdifficult, "Низкая");
    // formatLine ends a line with CR LF whatever ended it in the file, so all shapes compare equal
    // to the same text.
    EXPECT_EQ(QString::fromUtf8(formatLine(store.rep[0])), repairLine1 + "\r\n");
    EXPECT_EQ(QString::fromUtf8(formatLine(store.rep[1])), repairLine2 + "\r\n");
    // The total over the whole store equals the Repair count, so no other category received a
    // record.
    EXPECT_EQ(totalRecords(), 2u);
    // Loaded records are not new: nothing is pending.
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_FALSE(form->isWindowModified());

    // Lists the Repair category, so that the cells of the grid are compared as well as the store:
    // nine texts to a row, split at the semicolons.
    press("button6");
    EXPECT_EQ(viewRows(),
              (std::vector<QStringList>{repairLine1.split(u';'), repairLine2.split(u';')}));
}

// Must stay below the two lines it joins: objects of one source file are initialised in the order
// of their definitions.
const QString twoLines = repairLine1 + "\r\n" + repairLine2 + "\r\n";

// The "blank lines" case has four of them: one before the first record, two between the records
// (one ended by CR LF, one by a lone LF) and one at the end. The UTF-32 LE mark FF FE 00 00 begins
// with the UTF-16 LE mark FF FE, so the two cases together show that the longer mark is not taken
// for the shorter one. The Windows-1251 case has no mark at all.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LoadRepairFile,
    ::testing::Values(
        RepairFile{"CR LF", twoLines.toUtf8()},
        RepairFile{"LF", (repairLine1 + "\n" + repairLine2 + "\n").toUtf8()},
        RepairFile{"blank lines",
                   ("\r\n" + repairLine1 + "\r\n\r\n\n" + repairLine2 + "\r\n\r\n").toUtf8()},
        RepairFile{"unterminated last line", (repairLine1 + "\r\n" + repairLine2).toUtf8()},
        RepairFile{"UTF-8 BOM", encoded(twoLines, QStringConverter::Utf8)},
        RepairFile{"UTF-16 LE BOM", encoded(twoLines, QStringConverter::Utf16LE)},
        RepairFile{"UTF-16 BE BOM", encoded(twoLines, QStringConverter::Utf16BE)},
        RepairFile{"UTF-32 LE BOM", encoded(twoLines, QStringConverter::Utf32LE)},
        RepairFile{"UTF-32 BE BOM", encoded(twoLines, QStringConverter::Utf32BE)},
        RepairFile{"Windows-1251", inWindows1251(twoLines)}),
    [](const auto& info) {
        // A test name may hold letters, digits and underscores, so "UTF-8 BOM" becomes UTF_8_BOM.
        // Two cases whose names differ just in punctuation would collide here.
        std::string name = info.param.what;
        // The cast keeps a negative char out of isalnum, for which it would be undefined
        // behaviour.
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

using FileCommands = FormTest;

// One Delivery line and two Gift lines must give 1 + 2 = 3 records in all, which leaves nothing
// for the other four categories.
TEST_F(FileCommands, EachFileFillsOnlyItsOwnCategory) {
    writeCategoryFiles();
    writeFile("Delivery.txt", "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n");
    writeFile("Gift.txt", "1;1;c;n;m;1;1;1;1;Пульт;\r\n2;2;c;n;m;2;2;2;2;Набор;\r\n");
    press("button7");
    EXPECT_EQ(store.deliv.size(), 1u);
    EXPECT_EQ(store.gif.size(), 2u);
    EXPECT_EQ(totalRecords(), 3u);
    // Gift lines close with a semicolon after the last text; the text must come out without it.
    EXPECT_EQ(store.gif[1].namegift, "Набор");
    EXPECT_THAT(control<QLabel>("label2")->text().toStdString(), HasSubstr("Загружено записей: 3"));
}

TEST_F(FileCommands, AWindows1251FileIsNamedInTheSummary) {
    writeCategoryFiles();
    writeFile("Util.txt",
              inWindows1251(QStringLiteral("0;1;Белый;Холодильник;Бирюса;5;Утечка;800;62\r\n")));
    press("button7");
    ASSERT_EQ(store.uti.size(), 1u);
    EXPECT_EQ(store.uti[0].defectcause, "Утечка");
    // The label shows a short summary and its tooltip the full one, so details about single files
    // are looked for in the tooltip.
    EXPECT_THAT(control<QLabel>("label2")->toolTip().toStdString(),
                HasSubstr("Util.txt: строк в кодировке Windows-1251 — 1."));
}

// Earlier versions appended UTF-8 lines to a Windows-1251 file: each line
// reads in its own encoding, and the summary counts the Windows-1251 ones.
TEST_F(FileCommands, AMixedFileReadsEachLineInItsOwnEncoding) {
    writeCategoryFiles();
    // The UTF-8 line stands between two Windows-1251 lines, so the encoding has to change in both
    // directions within one load.
    writeFile("Repair.txt", inWindows1251(repairLine1 + "\r\n") + (repairLine2 + "\r\n").toUtf8() +
                                inWindows1251(repairLine1 + "\r\n"));
    press("button7");
    ASSERT_EQ(store.rep.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Index 1 is the UTF-8 line in the middle; the records at 0 and 2 come from the
        // Windows-1251 copies of the first line.
        EXPECT_EQ(QString::fromUtf8(formatLine(store.rep[i])),
                  (i == 1 ? repairLine2 : repairLine1) + "\r\n");
    }
    const std::string full = control<QLabel>("label2")->toolTip().toStdString();
    EXPECT_THAT(full, HasSubstr("Repair.txt: строк в кодировке Windows-1251 — 2."));
    // Windows-1251 letters must not be reported as damaged UTF-8 as well as being counted.
    EXPECT_THAT(full, ::testing::Not(HasSubstr("недопустимые байты")));
}

// New lines take the encoding the file's non-ASCII lines have throughout:
// a UTF-8 line anywhere makes the file UTF-8, whatever its last one is.
struct AppendCase {
    const char* what;
    // What the file holds before the load. The save must leave these bytes as they are, odd ones
    // included, and add to their end.
    QByteArray file;
    QByteArray appended; // the line «Grün» makes
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.what; }

class AppendedLines : public FormTest, public ::testing::WithParamInterface<AppendCase> {};

// Loads the case's file, adds one Repair record through the window and saves. The letter ü does
// not exist in Windows-1251, so the record can be appended without a question just when the file
// is taken for UTF-8.
TEST_P(AppendedLines, TakeTheEncodingOfTheFilesNonAsciiLinesThroughout) {
    writeCategoryFiles();
    writeFile("Repair.txt", GetParam().file);
    press("button7");
    press("button62");
    typeRow({"5", "1", "Grün", "Фен", "Bosch", "1", "Шум", "2", "Низкая"});
    press("button72");
    press("button8");
    EXPECT_EQ(store.changeCount(), 0u);
    // Compares raw bytes, not decoded text: old bytes first, then the new line in UTF-8.
    EXPECT_EQ(readFile("Repair.txt"), GetParam().file + GetParam().appended);
}

// In both cases the last line alone would mislead: one is in Windows-1251, the other has the byte
// 0xFF, which cannot occur in UTF-8. The UTF-8 line before it has to decide, so both expect the
// same appended bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, AppendedLines,
    ::testing::Values(
        AppendCase{"utf8_whose_last_cyrillic_line_is_windows1251",
                   (repairLine2 + "\r\n").toUtf8() + inWindows1251(repairLine1 + "\r\n"),
                   QStringLiteral("5;1;Grün;Фен;Bosch;1;Шум;2;Низкая\r\n").toUtf8()},
        AppendCase{"utf8_whose_last_line_has_a_stray_byte",
                   (repairLine2 + "\r\n").toUtf8() + "1;1;a;Ч\xFFй;m;1;Шум;1;Низкая\r\n",
                   QStringLiteral("5;1;Grün;Фен;Bosch;1;Шум;2;Низкая\r\n").toUtf8()}),
    [](const auto& info) { return std::string(info.param.what); });

// The counterpart of the cases above: with no UTF-8 line in the file, the new record is written in
// Windows-1251, which can hold all of its letters.
TEST_F(FileCommands, AWindows1251FileThroughoutGetsWindows1251Lines) {
    writeCategoryFiles();
    writeFile("Repair.txt", inWindows1251(twoLines));
    press("button7");
    press("button62");
    typeRow({"5", "1", "Серый", "Фен", "Bosch", "1", "Шум", "2", "Низкая"});
    press("button72");
    press("button8");
    EXPECT_EQ(readFile("Repair.txt"),
              inWindows1251(twoLines + QStringLiteral("5;1;Серый;Фен;Bosch;1;Шум;2;Низкая\r\n")));
}

// A text that a Windows-1251 file cannot hold: the save offers to write the
// whole file in UTF-8, every line's text kept, or to leave it for the
// operator to correct the text.
TEST_F(FileCommands, AWindows1251FileThatCannotHoldATextCanBeTurnedIntoUtf8) {
    writeCategoryFiles();
    const QString doubtful = QStringLiteral("300;2;Белый;Фен\r\n"); // short: stays as it is
    writeFile("Repair.txt", inWindows1251(twoLines + doubtful));
    press("button7");
    press("button62");
    typeRow({"5", "1", "Grün", "Фен", "Bosch", "1", "Шум", "2", "Низкая"});
    press("button72");

    // Answers are queued before the press, because the dialogs open while the command is running.
    // The first turns the offer down, the second closes the message that follows it.
    dialogs.expectAndAnswer(QStringLiteral("Исправить текст"));
    dialogs.expectAndAnswer(QStringLiteral("Продолжить"));
    press("button8");
    // U+00FC is the ü of "Grün", the character that Windows-1251 lacks; the first dialog must name
    // it.
    EXPECT_THAT(dialogs.seen().front().toStdString(), HasSubstr("U+00FC"));
    // Turning the offer down leaves the file byte for byte as it was and the record still pending,
    // so the next save can make the offer again.
    EXPECT_EQ(readFile("Repair.txt"), inWindows1251(twoLines + doubtful));
    EXPECT_EQ(store.pendingCount(), 1u);

    dialogs.expectAndAnswer(QStringLiteral("Перевести файл в UTF-8"));
    press("button8");
    // The rewritten file may appear after press() has returned, so its content is polled for up to
    // ten seconds and printed if it never matches.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The expected file mixes encodings on purpose: the two complete lines become UTF-8,
            // the short one keeps its Windows-1251 bytes, and the new record follows in UTF-8.
            return readFile("Repair.txt") ==
                   twoLines.toUtf8() + inWindows1251(doubtful) +
                       QStringLiteral("5;1;Grün;Фен;Bosch;1;Шум;2;Низкая\r\n").toUtf8();
        },
        10000))
        << readFile("Repair.txt").toStdString();
    // The file can match before the command has finished, so the store is looked at once the
    // window is idle.
    waitUntilIdle();
    EXPECT_EQ(store.changeCount(), 0u);
}

TEST_F(FileCommands, ShortAndUnparsedLinesLoadAndAreListedInTheSummary) {
    writeCategoryFiles();
    writeFile("NotDelivery.txt", "1;2;c;n;m;3;4;5;\r\nabc;2;c;n;m;3;4;5;\r\n1;2;c\r\n");
    press("button7");
    ASSERT_EQ(store.notdeliv.size(), 3u);
    EXPECT_EQ(store.notdeliv[1].cost, 0);
    EXPECT_EQ(store.notdeliv[2].mark, "NoMark");
    const std::string full = control<QLabel>("label2")->toolTip().toStdString();
    EXPECT_THAT(full, HasSubstr("NotDelivery.txt"));
    EXPECT_THAT(full, HasSubstr("строки 2, 3"));
}

// The second load compares the files with what the store already holds instead of adding to it.
// With unchanged files its summary counts 0 added, 0 changed and 0 deleted, and the order stays
// that of the file.
TEST_F(FileCommands, LoadingTwiceListsEveryLineOnce) {
    writeCategoryFiles();
    writeFile("Repair.txt", twoLines.toUtf8());
    press("button7");
    press("button7");
    ASSERT_EQ(store.rep.size(), 2u);
    EXPECT_EQ(store.rep[0].repairdifficult, "Средняя");
    EXPECT_EQ(store.rep[1].repairdifficult, "Низкая");
    EXPECT_THAT(control<QLabel>("label2")->toolTip().toStdString(),
                HasSubstr("Из файлов: добавлено 0, изменено 0, удалено 0."));
}

// A file the load cannot read stops it before any record is made.
struct Unreadable {
    const char* what;
    // Runs in the test's folder once Gift.txt has been removed. It is a plain function pointer, so
    // the lambdas given for it cannot capture anything.
    void (*prepare)();
    FileFailure::Kind kind; // what the load reports
    mode_t fileKind;        // found in the file's place, for NotRegularFile
    friend void PrintTo(const Unreadable& u, std::ostream* out) { *out << u.what; }
};

class UnreadableFile : public FormTest, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableFile, StopsTheLoadNamingTheFileAndLeavesTheStoreAlone) {
    writeCategoryFiles();
    // Delivery.txt holds a good record, so a total of 0 at the end shows that nothing from the
    // readable files was kept either.
    writeFile("Delivery.txt", "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n");
    // Both cases start with no Gift.txt: "missing" leaves it so, "directory" puts a folder of that
    // name in its place.
    QFile::remove("Gift.txt");
    GetParam().prepare();
    dialogs.expectAndAnswer("Продолжить");
    press("button7");
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Gift.txt"));
    // The failure as the catalogue words it, whatever the wording.
    FileFailure failure;
    // The expected failure is built from the case and worded by the same function as the message,
    // so a change of wording does not break the test, while a wrong kind or path does.
    failure.kind = GetParam().kind;
    failure.path = QFileInfo(QStringLiteral("Gift.txt")).absoluteFilePath();
    failure.fileKind = GetParam().fileKind;
    EXPECT_THAT(dialogs.last().toStdString(),
                HasSubstr(messages::fileFailureText(failure).toStdString()));
    EXPECT_EQ(totalRecords(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableFile,
                         ::testing::Values(Unreadable{"missing", [] {}, FileFailure::Kind::Missing,
                                                      0},
                                           Unreadable{"directory", [] { QDir().mkdir("Gift.txt"); },
                                                      FileFailure::Kind::NotRegularFile, S_IFDIR}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(FileCommands, CtrlOLoads) {
    writeCategoryFiles();
    writeFile("Repair.txt", twoLines.toUtf8());
    // A shortcut is delivered to the active window, so the key is sent after the window has become
    // active.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
    // The key click does not wait for the load it starts.
    waitUntilIdle();
    EXPECT_EQ(store.rep.size(), 2u);
}

TEST_F(FileCommands, TheViewListsTheCategoryAfterALoadWithoutAButtonPress) {
    writeCategoryFiles();
    writeFile("Delivery.txt", "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n");
    press("button7");
    // Guards the uses of data below; it points to an object once a category is shown.
    ASSERT_NE(form->data, nullptr);
    // Category 0 is Delivery; the load opened it although no category button was pressed.
    EXPECT_EQ(form->data->category(), 0);
    EXPECT_EQ(viewRows().size(), 1u);
    EXPECT_EQ(control<QLabel>("label1")->text(), "С доставкой\nЗаписей: 1");
}

// What the window looked like as it first painted the grid listing
// records: the status line's text, and whether the command was still on.
class FirstListedPaint : public QObject {
public:
    FirstListedPaint(DevicleForm::MyForm& window, const QTableView* grid, const QLabel* status)
        : window_(window), grid_(grid), status_(status) {
        // An event filter on the window sees an event before the window handles it, here before
        // the repaint is done.
        window.installEventFilter(this);
    }
    // Empty until the first matching paint request, then the label's text at that moment. Not to
    // be confused with status_, the label it is read from.
    std::optional<QString> status;
    bool busy = false;

protected:
    // UpdateRequest is what makes a window repaint. Requests are passed over while the grid has no
    // model or no rows, and after the first match !status keeps later ones from overwriting it.
    // Returning false lets the event go on to the window.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest && !status && grid_->model() &&
            grid_->model()->rowCount() > 0) {
            status = status_->text();
            busy = window_.isBusy();
        }
        return false;
    }

private:
    // Borrowed, not owned: the window, the grid and the label must outlive this object. Its own
    // destruction removes the filter.
    const DevicleForm::MyForm& window_;
    const QTableView* grid_;
    const QLabel* status_;
};

// The grid is what the operator waits for: it is painted listing the
// records before the summary is worded, and the command ends only once
// the summary is there.
TEST_F(FileCommands, TheGridIsPaintedListingTheRecordsBeforeTheSummaryIsWorded) {
    writeCategoryFiles();
    writeFile("Delivery.txt", "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n");
    const QLabel* status = control<QLabel>("label2");
    // The text from before the load is the yardstick: finding it at the first listing proves that
    // the summary had not been written yet.
    const QString before = status->text();
    // Installed before the press, or the first paint could be missed.
    const FirstListedPaint painted(*form, view(), status);
    press("button7");
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.status.has_value(); }))
        << "the window never painted the grid listing the records";
    EXPECT_EQ(*painted.status, before);
    EXPECT_TRUE(painted.busy);
    EXPECT_THAT(status->text().toStdString(), HasSubstr("Загружено записей: 1"));
}

TEST_F(FileCommands, TheShownCategoryGainsTheLoadedAndTheAddedRecords) {
    writeCategoryFiles();
    // Shows the Repair category while it is empty, so that the rows seen later come from the load
    // and the add, not from reopening the category.
    press("button6");
    EXPECT_TRUE(viewRows().empty());
    writeFile("Repair.txt", twoLines.toUtf8());
    press("button7");
    EXPECT_EQ(viewRows().size(), 2u);

    press("button62");
    typeRow({"1", "2", "Серый", "Утюг", "Scarlett", "1", "Не греет", "3", "Низкая"});
    press("button72");
    const std::vector<QStringList> rows = viewRows();
    ASSERT_EQ(rows.size(), 3u);
    // The added record goes behind the loaded ones, as row index 2 under the row header 3.
    EXPECT_EQ(rows[2],
              (QStringList{"1", "2", "Серый", "Утюг", "Scarlett", "1", "Не греет", "3", "Низкая"}));
    EXPECT_EQ(view()->model()->headerData(2, Qt::Vertical).toInt(), 3);
    EXPECT_EQ(control<QLabel>("label1")->text(), "На ремонт\nЗаписей: 3");
}

// One loaded, two added Delivery records and one added Gift record: the save must append the three
// new ones to their own files and not write the loaded one again.
TEST_F(FileCommands, SaveAppendsExactlyThePendingRecordsOnce) {
    writeCategoryFiles();
    const QByteArray loaded = "45990;12;Белый;Холодильник;Атлант;101;1500;990;2;\r\n";
    writeFile("Delivery.txt", loaded);
    press("button7");

    press("button12");
    typeRow({"1", "2", "c", "Первый", "m", "3", "4", "5", "6"});
    press("button72");
    // Retypes just the field at index 3; the expected second line shows that the other texts stay
    // in the row after an add.
    type(3, "Второй");
    press("button72");
    press("button42");
    typeRow({"1", "2", "c", "n", "m", "3", "4", "5", "6", "Пульт"});
    press("button72");
    ASSERT_TRUE(form->isWindowModified());

    press("button8");
    const QByteArray delivery =
        loaded + "1;2;c;Первый;m;3;4;5;6;\r\n" + "1;2;c;Второй;m;3;4;5;6;\r\n";
    EXPECT_EQ(readFile("Delivery.txt"), delivery);
    EXPECT_EQ(readFile("Gift.txt"), "1;2;c;n;m;3;4;5;6;Пульт;\r\n");
    // A category with nothing pending keeps its empty file.
    EXPECT_EQ(readFile("Repair.txt"), "");
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_FALSE(form->isWindowModified());
    EXPECT_EQ(form->windowHandle()->title(), "MyForm");
    EXPECT_THAT(control<QLabel>("label2")->text().toStdString(), HasSubstr("Сохранено записей: 3"));

    // A second save with nothing pending must leave both files as the first one did.
    press("button8");
    EXPECT_EQ(readFile("Delivery.txt"), delivery);
    EXPECT_EQ(readFile("Gift.txt"), "1;2;c;n;m;3;4;5;6;Пульт;\r\n");
}

// No category files are written beforehand: the save has to create all six, although a single
// category has a record.
TEST_F(FileCommands, SaveCreatesTheMissingFilesSoThatTheNextLoadFindsAllSix) {
    press("button52");
    typeRow({"0", "1", "Белый", "Холодильник", "Бирюса", "5", "Утечка", "800", "62"});
    press("button72");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    waitUntilIdle();
    for (const QString& name : form->filenames)
        EXPECT_TRUE(QFileInfo(name).isFile()) << name.toStdString();
    EXPECT_EQ(readFile("Util.txt"), "0;1;Белый;Холодильник;Бирюса;5;Утечка;800;62\r\n");
    EXPECT_THAT(control<QLabel>("label2")->toolTip().toStdString(), HasSubstr("Созданы файлы"));

    // The record is in the store and now in the file too; the load has to recognise them as one,
    // or there would be two.
    press("button7");
    EXPECT_EQ(store.uti.size(), 1u) << "the saved line is the record's own";
}

TEST_F(FileCommands, AFailedSaveKeepsItsRecordsPendingForTheNextSave) {
    writeCategoryFiles();
    QFile::remove("Gift.txt");
    // A folder in the place of Gift.txt makes that one file impossible to append to.
    ASSERT_TRUE(QDir().mkdir("Gift.txt"));
    press("button42");
    typeRow({"1", "2", "c", "n", "m", "3", "4", "5", "6", "Пульт"});
    press("button72");
    press("button12");
    typeRow({"1", "2", "c", "n", "m", "3", "4", "5", "6"});
    press("button72");

    dialogs.expectAndAnswer("Продолжить");
    press("button8");
    EXPECT_THAT(dialogs.last().toStdString(), HasSubstr("Gift.txt"));
    // The failure for Gift does not hold Delivery back: category 0 is written and no longer
    // pending, while category 3 keeps its record.
    EXPECT_EQ(readFile("Delivery.txt"), "1;2;c;n;m;3;4;5;6;\r\n");
    EXPECT_EQ(store.pendingCount(0), 0u);
    EXPECT_EQ(store.pendingCount(3), 1u);
    EXPECT_TRUE(form->isWindowModified());

    // With the folder gone the next save writes the Gift record and must not append the Delivery
    // record again.
    ASSERT_TRUE(QDir().rmdir("Gift.txt"));
    press("button8");
    EXPECT_EQ(readFile("Gift.txt"), "1;2;c;n;m;3;4;5;6;Пульт;\r\n");
    EXPECT_EQ(readFile("Delivery.txt"), "1;2;c;n;m;3;4;5;6;\r\n");
    EXPECT_EQ(store.pendingCount(), 0u);
    EXPECT_FALSE(form->isWindowModified());
}

TEST_F(FileCommands, AFailedSaveNeverSaysThereWasNothingToSave) {
    writeCategoryFiles();
    QFile::remove("Gift.txt");
    ASSERT_TRUE(QDir().mkdir("Gift.txt"));
    press("button42");
    typeRow({"1", "2", "c", "n", "m", "3", "4", "5", "6", "Пульт"});
    press("button72");

    dialogs.expectAndAnswer("Продолжить");
    press("button8");
    const std::string shortText = control<QLabel>("label2")->text().toStdString();
    const std::string fullText = control<QLabel>("label2")->toolTip().toStdString();
    // The short text gives the number of records left unsaved, the tooltip the full path of the
    // file that failed.
    EXPECT_THAT(shortText, HasSubstr("Не сохранено: 1"));
    EXPECT_THAT(fullText, HasSubstr(QDir::current().absoluteFilePath("Gift.txt").toStdString()));
    EXPECT_THAT(fullText, ::testing::Not(HasSubstr("Новых записей для сохранения нет")));
    EXPECT_EQ(store.pendingCount(3), 1u);
}

// A window that crashed after its batch reached Delivery.txt whole, but
// before its journal went: the load that settles the journal keeps the
// batch, and takes its records out of that window's recovery file, so that
// the next start cannot offer them a second time.
TEST_F(FileCommands, ABatchKeptWhileLoadingLeavesTheCrashedWindowsRecoveryFile) {
    writeCategoryFiles();
    const QByteArray old = "1;1;c;n;m;1;1;1;1;\r\n";
    const QByteArray batch = "2;2;c;n;m;2;2;2;2;\r\n3;3;c;n;m;3;3;3;3;\r\n";
    writeFile("Delivery.txt", old);
    // The crashed window's recovery file, where windows keep theirs (in a
    // state folder of the test's own): a journal's note names no other file.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    // Runs however the test is left, including by a failed ASSERT, so the variable does not leak
    // into later tests.
    const auto restore = qScopeGuard([] { qunsetenv("XDG_STATE_HOME"); });
    const QString crashed = recovery::folderDirectory(QDir::currentPath()) + "/1-2-abc.pending";
    ASSERT_EQ(makePrivateStateFolder(QFileInfo(crashed).absolutePath()), 0);
    // The first two entries are the batch's records in category 0; the third, in category 3, was
    // not part of the batch and has to survive.
    recovery::replaceFile(crashed, recovery::encode({0, "2;2;c;n;m;2;2;2;2;"}) +
                                       recovery::encode({0, "3;3;c;n;m;3;3;3;3;"}) +
                                       recovery::encode({3, "4;4;c;n;m;4;4;4;4;Пульт;"}));
    struct stat info {};
    // Taken while the file holds just the old line, so oldSize is 20 bytes. With the 40 bytes of
    // the batch added below, the file is 60 bytes long, which is how a batch that arrived whole
    // looks.
    ASSERT_EQ(::stat("Delivery.txt", &info), 0);
    JournalEntry entry;
    entry.filePath = QDir::current().absoluteFilePath("Delivery.txt");
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    entry.oldSize = info.st_size;
    entry.records = 2;
    entry.note = crashed;
    entry.batch = batch;
    writeJournal(QStringLiteral("Delivery.txt"), entry);
    writeFile("Delivery.txt", old + batch);

    press("button7");
    // One old record and the two of the batch.
    EXPECT_EQ(store.deliv.size(), 3u);
    EXPECT_EQ(readFile("Delivery.txt"), old + batch);
    EXPECT_FALSE(QFileInfo::exists(".Delivery.txt.journal"));
    const recovery::Contents left = recovery::readFile(crashed);
    ASSERT_EQ(left.entries.size(), 1u) << "the saved records left, the unsaved one stayed";
    EXPECT_EQ(left.entries[0].category, 3);
    // The settled journal's note as the catalogue words it, whatever the wording.
    JournalNote kept;
    // Expected note: a kept batch of two records, for the file named in the journal entry.
    kept.kind = JournalNote::Kind::BatchKept;
    kept.records = 2;
    EXPECT_THAT(control<QLabel>("label2")->toolTip().toStdString(),
                HasSubstr(messages::journalNoteText(entry.filePath, kept).toStdString()));
}

} // namespace
