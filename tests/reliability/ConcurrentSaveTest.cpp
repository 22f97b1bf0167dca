// Several windows saving into one folder at the same time, as separate
// processes, while another program appends lines with ">>": afterwards
// every record is in its file exactly once, whole, and each window's
// records stand in the order that window added them.

#include "CategoryDirectory.h"

#include <QProcess>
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
    // The shell's ">>" takes no lock: each line is one write at the end.
    const QString script = QStringLiteral("for i in $(seq 1 %1); do printf '%s;7;Чужой;Строка "
                                          "%s;Shell;0;0;0;0;\\r\\n' \"$i\" \"$i\" "
                                          ">> '%2'; done")
                               .arg(foreignLines)
                               .arg(dir.name(0));
    QProcess appender;
    appender.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    ASSERT_TRUE(appender.waitForStarted());

    for (pid_t pid : savers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "saver status " << status;
    }
    ASSERT_TRUE(appender.waitForFinished(60000));
    ASSERT_EQ(appender.exitCode(), 0);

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

} // namespace
