// A save keeps each category file in the encoding it already has: records
// added to a Windows-1251 file, to files with a UTF-16 or UTF-32 mark and
// to a file mixed by an earlier version read back exactly in a fresh
// process, and each file's bytes stay in its encoding. A text the file's
// encoding cannot hold is refused, naming the category, the record and the
// character, and its records stay pending.

#include "CategoryDirectory.h"
#include "CategorySave.h"
#include "Windows1251.h"

#include <QStringEncoder>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The encodings the six files are in, by category.
struct FileCase {
    QStringConverter::Encoding qtEncoding;
    QByteArray mark;
    bool windows1251 = false;
};

QByteArray encoded(const FileCase& file, const QString& text) {
    if (file.windows1251)
        return inWindows1251(text);
    QStringEncoder encoder(file.qtEncoding);
    return encoder.encode(text);
}

const QString oldLines[CategoryCount] = {
    QStringLiteral("100;1;Белый;Холодильник;Атлант;1;2;3;4;\r\n"),
    QStringLiteral("200;2;Серый;Плита;Гефест;1;2;3;\r\n"),
    QStringLiteral("300;3;Синий;Пылесос;Витязь;1;2;3;4;Весна;\r\n"),
    QStringLiteral("400;4;Красный;Телевизор;Рубин;1;2;3;4;Пульт;\r\n"),
    QStringLiteral("500;5;Зелёный;Чайник;Бирюса;1;Сгорел;3;4\r\n"),
    QStringLiteral("600;6;Жёлтый;Утюг;Скарлетт;1;Течёт;3;Средний\r\n"),
};

const FileCase files[CategoryCount] = {
    {QStringConverter::Utf8, {}, true},                         // Windows-1251
    {QStringConverter::Utf16LE, "\xFF\xFE"},                    // UTF-16 LE with its mark
    {QStringConverter::Utf16BE, "\xFE\xFF"},                    // UTF-16 BE
    {QStringConverter::Utf32LE, QByteArray("\xFF\xFE\0\0", 4)}, // UTF-32 LE
    {QStringConverter::Utf8, {}},                               // mixed, see below
    {QStringConverter::Utf32BE, QByteArray("\0\0\xFE\xFF", 4)}, // UTF-32 BE
};

// An earlier version appended UTF-8 to a Windows-1251 file: both kinds of
// line stand in it, the UTF-8 ones last.
const QByteArray mixedUtil =
    inWindows1251(QStringLiteral("1;1;Бурый;Фен;Ока;1;Искрит;1;1\r\n")) + oldLines[4].toUtf8();

class FileEncodings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (int k = 0; k < CategoryCount; ++k) {
            old[k] = k == 4 ? mixedUtil : files[k].mark + encoded(files[k], oldLines[k]);
            dir.write(k, old[k]);
        }
    }

    // One new record per category with letters of every kind the files hold.
    static void addNewRecords(Objects& store) {
        store.deliv.pushPending(Delivery(1, 2, "Чёрный", "Холодильник «Ё»", "Атлант", 3, 4, 5, 6));
        store.notdeliv.pushPending(NotDelivery(1, 2, "Ёлочный", "Плита №5", "Gefest", 3, 4, 5));
        store.disc.pushPending(Discount(1, 2, "Щавелевый", "Пылесос", "LG", 3, 4, 5, 6, "Весна €"));
        store.gif.pushPending(Gift(1, 2, "Бежевый", "ТВ 😀", "Sony", 3, 4, 5, 6, "Пульт ü"));
        store.uti.pushPending(Util(1, 2, "Серый", "Фен", "Bosch", 3, "Искрит – сильно", 5, 6));
        store.rep.pushPending(Repair(1, 2, "Белый", "Утюг", "Philips", 3, "Течёт", 5, "Ω-сложный"));
    }

    static QString lineOf(const Objects& store, int k) {
        QString line;
        store.withQueue(k,
                        [&](const auto& queue) { line = QString::fromUtf8(pendingLines(queue)); });
        return line;
    }

    CategoryDirectory dir;
    std::array<QByteArray, CategoryCount> old;
};

TEST_F(FileEncodings, NewLinesGoInEachFilesOwnEncodingAndReadBackExactly) {
    Objects store;
    addNewRecords(store);
    std::array<QString, CategoryCount> newLines;
    for (int k = 0; k < CategoryCount; ++k)
        newLines[k] = lineOf(store, k);
    const SaveSummary summary = savePending(store, dir.names());
    EXPECT_EQ(summary.total(), 6u);

    const FileCase utf8{QStringConverter::Utf8, {}};
    for (int k = 0; k < CategoryCount; ++k) {
        const QByteArray expected = old[k] + encoded(k == 4 ? utf8 : files[k], newLines[k]);
        EXPECT_EQ(dir.read(k), expected) << dir.name(k).toStdString();
    }

    // A fresh process reads every text back as it was typed.
    const pid_t child = ::fork();
    if (child == 0) {
        LoadSummary loadSummary;
        const Objects loaded = loadIntoStore(dir.names(), &loadSummary);
        Objects typed;
        addNewRecords(typed);
        bool same = true;
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            const auto& queue = loaded.queue<Leaf>();
            const Leaf& last = queue[queue.size() - 1];
            const Leaf& expected = typed.queue<Leaf>()[0];
            same = same && sameFields(last, expected);
            same = same && loadSummary.files[CategoryTraits<Leaf>::index].shortLines == 0;
        });
        same = same && loaded.size(4) == 3 && loaded.uti[0].color == "Бурый";
        ::_exit(same ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a fresh load did not give back the records as typed";
}

TEST_F(FileEncodings, ATextWindows1251CannotHoldIsRefusedAndStaysPending) {
    Objects store;
    store.deliv.pushPending(Delivery(1, 2, "Чёрный", "Холодильник", "Атлант", 3, 4, 5, 6));
    store.deliv.pushPending(Delivery(1, 2, "Белый", "Müller", "Атлант", 3, 4, 5, 6));
    store.notdeliv.pushPending(NotDelivery(1, 2, "Müller", "Плита", "Gefest", 3, 4, 5));
    try {
        savePending(store, dir.names());
        FAIL() << "the save took a text that Windows-1251 cannot hold";
    } catch (const SaveError& e) {
        ASSERT_EQ(e.failures.size(), 1u) << e.what();
        const FileFailure& refusal = e.failures[0];
        EXPECT_EQ(refusal.kind, FileFailure::Kind::Unencodable) << e.what();
        EXPECT_EQ(refusal.category, CategoryTraits<Delivery>::index) << e.what();
        EXPECT_EQ(refusal.record, QStringLiteral("Müller")) << e.what();
        EXPECT_EQ(refusal.character, U'ü') << e.what();
        EXPECT_EQ(refusal.line, 2u) << "the second pending record; " << e.what();
        EXPECT_EQ(refusal.encoding, QStringLiteral("Windows-1251")) << e.what();
        EXPECT_EQ(e.summary.written[0], 0u);
        EXPECT_EQ(e.summary.written[1], 1u) << "a UTF-16 file holds any text";
    }
    EXPECT_EQ(dir.read(0), old[0]) << "nothing of the refused category was written";
    EXPECT_EQ(store.pendingCount(0), 2u);
    EXPECT_EQ(store.pendingCount(1), 0u);
}

} // namespace
