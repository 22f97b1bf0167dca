// Corrections of loaded records saved by rewriting their file: every line
// that did not change keeps its bytes, the changed ones are replaced or
// dropped in the file's encoding, and a file that changed since the load
// is refused rather than written over.

#include "CategoryDirectory.h"
#include "CategorySave.h"
#include "Windows1251.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringEncoder>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;

constexpr int repair = 5;

// A Repair file with every kind of line the load accepts, and the record
// each of them gives.
const QByteArray line1 = "1200;1;Чёрный;Пылесос;Samsung;2;Не включается;5;Средняя\r\n";
const QByteArray blank = "\r\n";
const QByteArray shortLine = "300;2;Белый;Фен\n";
const QByteArray unparsed = "тридцать;1;Серый;Утюг;Tefal;1;Не греет;3;Низкая\r\n";
const QByteArray cp1251 = inWindows1251(u"500;1;Синий;Миксер;Bosch;1;Шум;2;Низкая\r\n");
const QByteArray lastNoEnd = "800;1;Красный;Электрочайник;Tefal;1;Сломана кнопка;2;Низкая";
const QByteArray oddFile = line1 + blank + shortLine + unparsed + cp1251 + lastNoEnd;
// Records, in file order: line1, shortLine, unparsed, cp1251, lastNoEnd.

class Rewrite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        dir.writeAllEmpty();
    }

    void load() {
        LoadOptions options;
        options.known = knownRanges(store);
        LoadResult result = loadCategoryFiles(dir.names(), {}, options);
        appendLoaded(store, std::move(result.records));
    }

    void rename(std::size_t position, const std::string& name) {
        Repair record = store.rep[position];
        record.name = name;
        store.replaceRecord(position, record);
    }

    SaveSummary save() { return savePending(store, dir.names()); }

    CategoryDirectory dir;
    Objects store;
};

TEST_F(Rewrite, ChangesOnlyTheChangedLinesInEveryEncodingOfAMixedFile) {
    dir.write(repair, oddFile);
    load();
    ASSERT_EQ(store.rep.size(), 5u);
    rename(0, "Робот-пылесос");
    store.removeRecords(repair, {2});
    rename(4, "Чайник");
    EXPECT_EQ(store.changeCount(), 3u);

    const SaveSummary summary = save();
    EXPECT_EQ(summary.rewritten[repair], 3u);
    EXPECT_EQ(dir.read(repair),
              "1200;1;Чёрный;Робот-пылесос;Samsung;2;Не включается;5;Средняя\r\n" + blank +
                  shortLine + cp1251 + "800;1;Красный;Чайник;Tefal;1;Сломана кнопка;2;Низкая");
    EXPECT_EQ(store.changeCount(), 0u);

    // The records read back as they stand in the store.
    Objects fresh = loadIntoStore(dir.names());
    ASSERT_EQ(fresh.rep.size(), 4u);
    EXPECT_EQ(fresh.rep[0].name, "Робот-пылесос");
    EXPECT_EQ(fresh.rep[2].name, "Миксер");
    EXPECT_EQ(fresh.rep[3].name, "Чайник");
}

TEST_F(Rewrite, AWindows1251FileGetsItsChangedLinesInWindows1251) {
    const QByteArray file = inWindows1251(u"500;1;Синий;Миксер;Bosch;1;Шум;2;Низкая\r\n"
                                          u"700;1;Белый;Блендер;Bosch;1;Шум;2;Низкая\r\n");
    dir.write(repair, file);
    load();
    rename(1, "Соковыжималка");
    save();
    EXPECT_EQ(dir.read(repair),
              inWindows1251(u"500;1;Синий;Миксер;Bosch;1;Шум;2;Низкая\r\n"
                            u"700;1;Белый;Соковыжималка;Bosch;1;Шум;2;Низкая\r\n"));
}

TEST_F(Rewrite, AUtf16FileKeepsItsMarkAndUnits) {
    const auto utf16 = [](const QString& text) {
        QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        return QByteArray(encoder.encode(text));
    };
    dir.write(repair, utf16("1;1;a;Первый;m;1;c;1;d\r\n2;1;a;Второй;m;1;c;1;d\r\n"
                            "3;1;a;Третий;m;1;c;1;d\r\n"));
    load();
    ASSERT_EQ(store.rep.size(), 3u);
    rename(1, "Другой");
    store.removeRecords(repair, {2});
    save();
    EXPECT_EQ(dir.read(repair), utf16("1;1;a;Первый;m;1;c;1;d\r\n2;1;a;Другой;m;1;c;1;d\r\n"));
}

TEST_F(Rewrite, PendingRecordsGoAfterTheRewrittenLines) {
    dir.write(repair, oddFile);
    load();
    store.removeRecords(repair, {4}); // the last line, which has no line end
    Repair added(9, 9, "Зелёный", "Новый", "LG", 1, "Нет", 1, "Низкая");
    store.pushPending(added);
    save();
    EXPECT_EQ(dir.read(repair), line1 + blank + shortLine + unparsed + cp1251 +
                                    "9;9;Зелёный;Новый;LG;1;Нет;1;Низкая\r\n");
    EXPECT_EQ(store.changeCount(), 0u);
    // The added record has its line now: a change of it rewrites that line.
    rename(5, "Новейший");
    save();
    EXPECT_EQ(dir.read(repair), line1 + blank + shortLine + unparsed + cp1251 +
                                    "9;9;Зелёный;Новейший;LG;1;Нет;1;Низкая\r\n");
}

TEST_F(Rewrite, ARecordRemovedAndSavedComesBackAtItsOwnPlace) {
    dir.write(repair, oddFile);
    load();
    store.removeRecords(repair, {1, 3});
    save();
    EXPECT_EQ(dir.read(repair), line1 + blank + unparsed + lastNoEnd);

    // Restored after the save: the next save puts the lines back between
    // the lines that were around them, as the program writes lines.
    store.restoreRecords(repair, {1, 3});
    EXPECT_EQ(store.changeCount(), 2u);
    save();
    EXPECT_EQ(dir.read(repair), line1 + blank +
                                    "300;2;Белый;Фен;NoMark;0;Unknown defect;0;"
                                    "Unknown difficult\r\n" +
                                    unparsed + "500;1;Синий;Миксер;Bosch;1;Шум;2;Низкая\r\n" +
                                    lastNoEnd);
}

TEST_F(Rewrite, ASecondRewriteFindsTheLinesWhereTheFirstPutThem) {
    dir.write(repair, oddFile);
    load();
    store.removeRecords(repair, {0});
    rename(1, "Фен-щётка");
    save();
    rename(4, "Чайник");
    rename(2, "Утюжок");
    save();
    EXPECT_EQ(dir.read(repair), blank +
                                    "300;2;Белый;Фен-щётка;NoMark;0;Unknown defect;0;"
                                    "Unknown difficult\n" +
                                    "0;1;Серый;Утюжок;Tefal;1;Не греет;3;Низкая\r\n" + cp1251 +
                                    "800;1;Красный;Чайник;Tefal;1;Сломана кнопка;2;Низкая");
}

TEST_F(Rewrite, LinesLoadedTwiceAreOneRecordForAnEdit) {
    dir.write(repair, line1 + unparsed);
    load();
    load();
    ASSERT_EQ(store.rep.size(), 4u);
    rename(3, "Утюг с паром");
    EXPECT_EQ(store.rep[1].name, "Утюг с паром") << "the copy changes too";
    store.removeRecords(repair, {0});
    EXPECT_TRUE(store.isRemoved(repair, 2)) << "the copy goes too";
    save();
    EXPECT_EQ(dir.read(repair), "0;1;Серый;Утюг с паром;Tefal;1;Не греет;3;Низкая\r\n");
}

// Another program changed the file between the load and the save.
struct ForeignChange {
    const char* what;
    QByteArray (*change)(const QByteArray& old);
    bool conflict;
    std::size_t line; // the file's line the refusal names
};

void PrintTo(const ForeignChange& c, std::ostream* os) { *os << c.what; }

class RewriteAfterForeignChange : public Rewrite,
                                  public ::testing::WithParamInterface<ForeignChange> {};

TEST_P(RewriteAfterForeignChange, RefusesOrKeepsTheOtherProgramsLines) {
    const ForeignChange& c = GetParam();
    dir.write(repair, oddFile);
    load();
    rename(2, "Утюжок");
    const QByteArray changed = c.change(oddFile);
    dir.write(repair, changed);
    if (!c.conflict) {
        save();
        EXPECT_THAT(dir.read(repair).toStdString(), HasSubstr("Утюжок"));
        EXPECT_TRUE(dir.read(repair).endsWith(changed.mid(oddFile.size())));
        return;
    }
    try {
        save();
        FAIL() << "the save wrote over another program's change";
    } catch (const SaveError& e) {
        ASSERT_EQ(e.failures.size(), 1u) << e.what();
        EXPECT_EQ(e.failures[0].kind, FileFailure::Kind::ChangedSinceLoad) << e.what();
        EXPECT_EQ(e.failures[0].line, c.line) << e.what();
    }
    EXPECT_EQ(dir.read(repair), changed) << "nothing of the file was written";
    EXPECT_TRUE(store.isChanged(repair, 2)) << "the change stays pending";
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, RewriteAfterForeignChange,
    ::testing::Values(
        ForeignChange{"appended",
                      [](const QByteArray& old) { return old + "\r\n1;1;a;Чужая;m;1;c;1;d\r\n"; },
                      false, 0},
        ForeignChange{"line changed",
                      [](const QByteArray& old) { return QByteArray(old).replace("Утюг", "Угюг"); },
                      true, 4},
        ForeignChange{"line inserted before",
                      [](const QByteArray& old) { return "1;1;a;b;m;1;c;1;d\r\n" + old; }, true, 4},
        ForeignChange{"truncated", [](const QByteArray& old) { return old.left(20); }, true, 4}),
    [](const auto& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(Rewrite, KeepsTheFilesInodeModeAndLinks) {
    dir.write(repair, oddFile);
    const QByteArray path = QFile::encodeName(dir.name(repair));
    ASSERT_EQ(::chmod(path.constData(), 0640), 0);
    const QByteArray hardLink = path + ".link";
    ASSERT_EQ(::link(path.constData(), hardLink.constData()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    load();
    rename(0, "Робот");
    save();
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(CategoryDirectory::readFile(QString::fromLocal8Bit(hardLink)), dir.read(repair));
    EXPECT_FALSE(journalExists(dir.name(repair)));
}

TEST_F(Rewrite, ACutShortRewriteIsFinishedFromItsJournal) {
    dir.write(repair, oddFile);
    load();
    rename(0, "Робот");
    // The rewrite's journal, as a save cut short after writing it leaves it.
    const QByteArray wanted = QByteArray(oddFile).replace("Пылесос", "Робот");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.name(repair)).constData(), &info), 0);
    JournalEntry entry;
    entry.category = repair;
    entry.filePath = dir.name(repair);
    entry.inode = info.st_ino;
    entry.oldSize = info.st_size;
    entry.rewrite = true;
    entry.batch = wanted;
    entry.oldContent = oddFile;
    entry.oldSha1 = QCryptographicHash::hash(oddFile, QCryptographicHash::Sha1).toHex();
    writeJournal(dir.name(repair), entry);
    // Half of it written over the old content, in place.
    dir.write(repair, wanted.left(30) + oddFile.mid(30));
    const std::vector<SettledJournal> settled = settleLeftoverJournals(dir.names());
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_TRUE(settled[0].keptBatch);
    EXPECT_EQ(dir.read(repair), wanted);
    EXPECT_FALSE(journalExists(dir.name(repair)));
}

} // namespace

namespace {

TEST_F(Rewrite, AnAddedLineDroppedAndPutBackGoesBeforeTheLinesAfterIt) {
    const auto added = [&](const std::string& name) {
        store.pushPending(Repair(1, 1, "a", name, "m", 1, "c", 1, "d"));
    };
    added("А");
    added("Б");
    save();
    rename(0, "А2");
    save();
    store.removeRecords(repair, {0});
    store.removeRecords(repair, {1});
    store.restoreRecords(repair, {1});
    store.setChanged(repair, 1, false);
    save();
    EXPECT_EQ(dir.read(repair), "1;1;a;Б;m;1;c;1;d\r\n");
    store.restoreRecords(repair, {0});
    added("В");
    save();
    EXPECT_EQ(dir.read(repair), "1;1;a;А2;m;1;c;1;d\r\n1;1;a;Б;m;1;c;1;d\r\n1;1;a;В;m;1;c;1;d\r\n");
}

// Added records that a save left out while deleted are written, once their
// deletes are undone, in the table's order, whatever order the undos took.
TEST_F(Rewrite, AddedRecordsBroughtBackAfterASaveAreWrittenInTheTablesOrder) {
    for (const char* name : {"А", "Б", "В"})
        store.pushPending(Repair(1, 1, "a", name, "m", 1, "c", 1, "d"));
    store.removeRecords(repair, {0});
    store.removeRecords(repair, {1});
    save();
    EXPECT_EQ(dir.read(repair), "1;1;a;В;m;1;c;1;d\r\n");
    store.restoreRecords(repair, {1}); // the later delete is undone first
    store.restoreRecords(repair, {0});
    save();
    EXPECT_EQ(dir.read(repair), "1;1;a;В;m;1;c;1;d\r\n1;1;a;А;m;1;c;1;d\r\n1;1;a;Б;m;1;c;1;d\r\n");
}

// Neighbours deleted in separate saves: the first to go had the other's
// line before it, which a later save took away too. Brought back, one alone
// or both in one save, each goes back after its own blank lines, in file
// order.
struct SeparateDeletes {
    const char* name;
    QByteArray file;           // blank lines, then the two neighbours, then a third line
    QByteArray withoutBoth;    // once the second, then the first, were deleted and saved
    QByteArray withSecondOnly; // once the second was brought back alone
};

void PrintTo(const SeparateDeletes& c, std::ostream* os) { *os << c.name; }

class NeighboursDeletedApart : public Rewrite,
                               public ::testing::WithParamInterface<SeparateDeletes> {};

TEST_P(NeighboursDeletedApart, ComeBackInTheirOrder) {
    const SeparateDeletes& t = GetParam();
    dir.write(repair, t.file);
    load();
    store.removeRecords(repair, {1}); // the second first,
    save();
    store.removeRecords(repair, {0}); // then the first, whose line was before it
    save();
    EXPECT_EQ(dir.read(repair), t.withoutBoth);
    store.restoreRecords(repair, {1});
    save();
    EXPECT_EQ(dir.read(repair), t.withSecondOnly);
    store.restoreRecords(repair, {0});
    save();
    EXPECT_EQ(dir.read(repair), t.file);

    // Both back in one save, the later delete undone first.
    store.removeRecords(repair, {1});
    save();
    store.removeRecords(repair, {0});
    save();
    store.restoreRecords(repair, {0});
    store.restoreRecords(repair, {1});
    save();
    EXPECT_EQ(dir.read(repair), t.file);
}

const QByteArray first = "1;1;Серый;Утюг А;Tefal;1;Не греет;5;Низкая\r\n";
const QByteArray second = "2;1;Серый;Утюг Б;Tefal;1;Не греет;5;Низкая\r\n";
const QByteArray third = "3;1;Серый;Утюг В;Tefal;1;Не греет;5;Низкая\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rewrite, NeighboursDeletedApart,
    ::testing::Values(SeparateDeletes{"SideBySide", blank + first + second + third, blank + third,
                                      blank + second + third},
                      SeparateDeletes{"ABlankLineBetween", blank + first + blank + second + third,
                                      blank + blank + third, blank + blank + second + third},
                      SeparateDeletes{"NoBlankLine", first + second + third, third,
                                      second + third}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
