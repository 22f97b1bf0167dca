// A rewrite of a file while another program that takes no lock appends to
// it with `>>`: every line it appended is in the file afterwards, once, after
// the rewritten content, in its order. The appender is a shell of its own.

#include "CategoryDirectory.h"
#include "CategorySave.h"

#include <QFile>
#include <QProcess>
#include <vector>

namespace {

constexpr int delivery = 0;

QByteArray bigDeliveryFile(int lines) {
    QByteArray bytes;
    bytes.reserve(qsizetype(lines) * 40);
    for (int i = 0; i < lines; ++i)
        bytes += QByteArray::number(i) + ";1;Белый;Холодильник;Атлант;7;15;300;2;\r\n";
    return bytes;
}

TEST(RewriteWhileAppended, KeepsEveryLineAppendedByAProgramThatTakesNoLock) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    dir.write(delivery, bigDeliveryFile(300000));
    Objects store;
    {
        LoadResult loaded = loadCategoryFiles(dir.names());
        appendLoaded(store, std::move(loaded.records));
    }
    ASSERT_EQ(store.size(delivery), 300000u);

    // Appends a numbered line every 10 ms while the flag file is there,
    // then says how many it appended. A rewrite that shrinks the file can
    // still lose a line appended in the moment between its last look at the
    // file's size and its cut (LockedFile.h): the pace keeps that moment,
    // which a loaded machine widens, from deciding the test, while every
    // round still meets appends.
    const QString flag = dir.path() + "/appending";
    CategoryDirectory::writeFile(flag, {});
    QProcess appender;
    const QString script = "n=0; while [ -e \"$1\" ]; do echo \"appended $n\" >> \"$2\"; "
                           "n=$((n+1)); sleep 0.01; done; echo $n";
    appender.start("sh", {"-c", script, "appender", flag, dir.name(delivery)});
    ASSERT_TRUE(appender.waitForStarted());

    // Rewrites that grow the file and rewrites that shrink it, in turn.
    for (int round = 0; round < 8; ++round) {
        Delivery record = store.deliv[std::size_t(round) * 1000];
        record.name = round % 2 == 0 ? "Холодильник двухкамерный с морозильником" : "Х";
        store.replaceRecord(std::size_t(round) * 1000, record);
        const SaveSummary summary = savePending(store, dir.names());
        ASSERT_EQ(summary.rewritten[delivery], 1u) << round;
    }
    QFile::remove(flag);
    ASSERT_TRUE(appender.waitForFinished(30000));
    const int appended = appender.readAllStandardOutput().trimmed().toInt();
    ASSERT_GT(appended, 0);

    const QByteArray bytes = dir.read(delivery);
    const QList<QByteArray> lines = bytes.split('\n');
    std::vector<int> found, wanted;
    int firstAppended = -1;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        if (!lines[index].startsWith("appended "))
            continue;
        if (firstAppended < 0)
            firstAppended = int(index);
        found.push_back(lines[index].mid(9).toInt());
    }
    for (int n = 0; n < appended; ++n)
        wanted.push_back(n);
    EXPECT_EQ(found, wanted) << "every appended line, once, in order";
    // After the 300,000 records, all of them still there.
    EXPECT_GE(firstAppended, 300000);
    Objects reread = loadIntoStore(dir.names());
    EXPECT_EQ(reread.size(delivery), 300000u + std::size_t(appended));
    EXPECT_EQ(reread.deliv[7000].name, "Х");
    EXPECT_EQ(reread.deliv[6000].name, "Холодильник двухкамерный с морозильником");
}

} // namespace
