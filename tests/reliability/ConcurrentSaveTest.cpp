// Several windows saving into one folder at the same time, as separate
// processes, while another program appends lines with ">>": afterwards
// every record is in its file exactly once, whole, and each window's
// records stand in the order that window added them.

#include "CategoryDirectory.h"

#include <QFileInfo>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int instances = 6;
constexpr int rounds = 250;
constexpr int foreignLines = 300;

TEST(ConcurrentSave, EveryRecordOfEveryWindowOnceAndAppendedLinesKept) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.write(0, "1;1;Старый;Старый;Старый;1;1;1;1;\r\n");
    for (int k = 1; k < CategoryCount; ++k)
        dir.write(k, {});

    std::vector<pid_t> savers;
    for (int i = 0; i < instances; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const QByteArray path = QFile::encodeName(dir.path());
            const std::string instance = std::to_string(i), count = std::to_string(rounds),
                              seed = std::to_string(1000 + i);
            ::execl(CONCURRENT_SAVER_PATH, CONCURRENT_SAVER_PATH, path.constData(),
                    instance.c_str(), count.c_str(), seed.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        savers.push_back(pid);
    }
    // The shell's ">>" takes no lock: each line is one write at the end. A
    // process of its own, started with fork and exec like the savers.
    const QByteArray script =
        QStringLiteral(
            "for i in $(seq 1 %1); do printf '%s;7;Чужой;Строка %s;Shell;0;0;0;0;\\r\\n' "
            "\"$i\" \"$i\" >> '%2'; done")
            .arg(foreignLines)
            .arg(dir.name(0))
            .toUtf8();
    const pid_t appender = ::fork();
    if (appender == 0) {
        ::execl("/bin/sh", "sh", "-c", script.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(appender, 0);

    for (pid_t pid : savers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "saver status " << status;
    }
    int appenderStatus = 0;
    ASSERT_EQ(::waitpid(appender, &appenderStatus, 0), appender);
    ASSERT_TRUE(WIFEXITED(appenderStatus) && WEXITSTATUS(appenderStatus) == 0) << appenderStatus;

    LoadSummary summary;
    const Objects loaded = loadIntoStore(dir.names(), &summary);
    for (const FileLoadSummary& file : summary.files) {
        EXPECT_EQ(file.shortLines, 0u) << file.fileName.toStdString();
        EXPECT_EQ(file.unparsedLines, 0u) << file.fileName.toStdString();
    }

    // (instance, round) of every record, per category, in file order.
    std::set<std::pair<int, int>> seen;
    std::set<int> foreign;
    std::size_t total = 0;
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        std::map<int, int> lastRound;
        for (const Leaf& record : loaded.queue<Leaf>()) {
            if (record.color == "Чужой") {
                EXPECT_TRUE(foreign.insert(record.cost).second) << "foreign line twice";
                continue;
            }
            if (record.color == "Старый")
                continue;
            ++total;
            EXPECT_EQ(record.color, "окно " + std::to_string(record.cost));
            EXPECT_TRUE(seen.insert({record.cost, record.quantity}).second)
                << "record of window " << record.cost << ", round " << record.quantity << " twice";
            const auto last = lastRound.find(record.cost);
            if (last != lastRound.end()) {
                EXPECT_LT(last->second, record.quantity) << "out of order";
            }
            lastRound[record.cost] = record.quantity;
        }
    });
    EXPECT_EQ(total, std::size_t(instances * rounds));
    EXPECT_EQ(seen.size(), std::size_t(instances * rounds));
    EXPECT_EQ(foreign.size(), std::size_t(foreignLines));
    EXPECT_EQ(loaded.size(0) + loaded.size(1) + loaded.size(2) + loaded.size(3) + loaded.size(4) +
                  loaded.size(5),
              total + foreign.size() + 1)
        << "a line that is neither a window's record, an appended line nor the old line";
}

// A program that keeps appending to a category file while it is loaded: the
// load reads the file as it stood when the load got to it, rather than
// chasing it as it grows.
TEST(GrowingFile, ALoadReadsTheFileUpToItsSizeWhenTheLoadBegan) {
    CategoryDirectory dir;
    ASSERT_TRUE(dir.isValid());
    dir.writeAllEmpty();
    const QByteArray line = "1;2;Белый;Холодильник;Атлант;3;4;5;6;\r\n";
    constexpr qint64 appendedInAll = qint64(400) << 20;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t appender = ::fork();
    if (appender == 0) {
        ::close(ready[0]);
        const int fd = ::open(QFile::encodeName(dir.name(0)).constData(), O_WRONLY | O_APPEND);
        QByteArray block;
        while (block.size() < (1 << 20))
            block += line;
        bool told = false;
        for (qint64 written = 0; fd >= 0 && written < appendedInAll; written += block.size()) {
            if (::write(fd, block.constData(), std::size_t(block.size())) != block.size())
                ::_exit(2);
            if (!told && written > (qint64(8) << 20))
                told = ::write(ready[1], "R", 1) == 1;
        }
        ::_exit(0);
    }
    ASSERT_GT(appender, 0);
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    LoadSummary summary;
    const Objects loaded = loadIntoStore(dir.names(), &summary);
    const qint64 sizeAfterLoad = QFileInfo(dir.name(0)).size();
    int status = 0;
    ASSERT_EQ(::waitpid(appender, &status, 0), appender);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_GE(loaded.size(0), std::size_t((qint64(8) << 20) / line.size()));
    EXPECT_LE(qint64(loaded.size(0)) * line.size(), sizeAfterLoad);
    EXPECT_LT(qint64(loaded.size(0)) * line.size(), appendedInAll)
        << "the load followed the file to the end of the appends";
    // The appender takes no lock, and the kernel may show a large write
    // half done: only the very last line can be cut short.
    EXPECT_LE(summary.files[0].shortLines, 1u);
    if (summary.files[0].shortLines == 1) {
        ASSERT_FALSE(summary.files[0].problemLines.empty());
        EXPECT_EQ(summary.files[0].problemLines.back(), loaded.size(0));
    }
}

} // namespace
