// The program's start never hangs, run for real: with a journal of a save
// cut short beside a file that another program holds locked, or a FIFO in a
// journal's place, the window starts, and SIGTERM ends it at once (exit code
// 0), whatever the start is waiting for.

#include "FolderPresence.h"
#include "SaveJournal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

QProcessEnvironment environment(const QString& stateHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    return env;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Whether `pid` has the file at `path` open.
bool hasOpen(qint64 pid, const QString& path) {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == path)
            return true;
    }
    return false;
}

// Waits until `ready` holds, up to 20 s.
bool waitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 2000; ++i) {
        if (ready())
            return true;
        QThread::msleep(10);
    }
    return false;
}

struct StartCase {
    const char* name;
    // What is in the folder: a lock another program holds ("exclusive",
    // "shared" or none), and what stands where Delivery.txt's journal goes.
    const char* lock;
    bool fifoJournal;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartNeverHangs : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartNeverHangs, AndEndsAtOnceOnSigterm) {
    const StartCase& c = GetParam();
    QTemporaryDir folder, state;
    ASSERT_TRUE(folder.isValid() && state.isValid());
    const QStringList names{"Delivery.txt", "NotDelivery.txt", "Discount.txt",
                            "Gift.txt",     "Util.txt",        "Repair.txt"};
    for (const QString& name : names)
        writeFile(folder.filePath(name), {});
    const QString delivery = folder.filePath(QStringLiteral("Delivery.txt"));
    writeFile(delivery, "1;1;c;n;m;1;1;1;1;\r\n");
    const QString journal = folder.filePath(QStringLiteral(".Delivery.txt.journal"));
    if (c.fifoJournal) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(journal).constData(), 0644), 0);
    } else {
        // A save cut short after its journal, whose lines never went in.
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(delivery).constData(), &info), 0);
        JournalEntry entry;
        entry.filePath = delivery;
        entry.inode = info.st_ino;
        entry.oldSize = info.st_size;
        entry.records = 1;
        entry.batch = "2;2;c;n;m;2;2;2;2;\r\n";
        ASSERT_EQ(writeJournal(delivery, entry), journal);
    }

    // Another program holding the file's lock (POSIX record locks and the
    // program's own open-file-description locks exclude each other).
    QProcess locker;
    if (QByteArray(c.lock) != "none") {
        locker.start(QStringLiteral(PYTHON3),
                     {QStringLiteral("-c"),
                      QStringLiteral("import fcntl, sys\n"
                                     "f = open(sys.argv[1], 'r+')\n"
                                     "fcntl.lockf(f, fcntl.LOCK_EX if sys.argv[2] == 'exclusive' "
                                     "else fcntl.LOCK_SH)\n"
                                     "print('locked', flush=True)\n"
                                     "sys.stdin.read()\n"),
                      delivery, QString::fromLatin1(c.lock)});
        ASSERT_TRUE(locker.waitForStarted());
        ASSERT_TRUE(locker.waitForReadyRead(10000));
    }

    QProcess program;
    program.setProcessEnvironment(environment(state.path()));
    program.start(QStringLiteral(PROGRAM_PATH), {QStringLiteral("--folder"), folder.path()});
    ASSERT_TRUE(program.waitForStarted());
    const qint64 pid = program.processId();
    // Once the start is at the file (waiting for its lock, or at the FIFO):
    // the open-folder file names the program, and the journal's file is open.
    const QString presence = folder.filePath(QStringLiteral(".appliance-records.open"));
    const bool reached = waitFor([&] {
        QFile file(presence);
        const bool announced = file.open(QIODevice::ReadOnly) &&
                               file.readAll().contains("pid=" + QByteArray::number(pid) + '\n');
        return announced && (c.fifoJournal || hasOpen(pid, delivery));
    });
    EXPECT_TRUE(reached) << "the start never came to the file";

    ::kill(pid_t(pid), SIGTERM);
    const bool ended = program.waitForFinished(10000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    if (locker.state() != QProcess::NotRunning) {
        locker.closeWriteChannel();
        if (!locker.waitForFinished(5000))
            locker.kill();
        locker.waitForFinished();
    }
    ASSERT_TRUE(ended) << "SIGTERM did not end the start";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Nothing was settled under the other program's lock.
    QFile file(delivery);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "1;1;c;n;m;1;1;1;1;\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, StartNeverHangs,
                         ::testing::Values(StartCase{"JournalOfAFileAnotherProgramHoldsLocked",
                                                     "exclusive", false},
                                           StartCase{"JournalOfAFileAReaderHolds", "shared", false},
                                           StartCase{"FifoInTheJournalsPlace", "none", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A desktop start logs to stderr and to a file of the user's alone in the
// state folder.
TEST(DesktopLog, GoesToStderrAndToAPrivateFileInTheStateFolder) {
    QTemporaryDir folder, state;
    ASSERT_TRUE(folder.isValid() && state.isValid());
    for (const char* name :
         {"Delivery.txt", "NotDelivery.txt", "Discount.txt", "Gift.txt", "Util.txt", "Repair.txt"})
        writeFile(folder.filePath(QString::fromLatin1(name)), {});
    QProcess program;
    QProcessEnvironment env = environment(state.path());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("records.*.info=true"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(PROGRAM_PATH), {QStringLiteral("--folder"), folder.path()});
    ASSERT_TRUE(program.waitForStarted());
    const QString log = state.filePath(QStringLiteral("ru.applianceshop.Records/log"));
    const QByteArray startLine = "info records.window: start - 0 journals settled";
    const bool logged = waitFor([&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(startLine);
    });
    ::kill(pid_t(program.processId()), SIGTERM);
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(logged) << "no start line in the log file";
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(log).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(0600));
    EXPECT_TRUE(program.readAllStandardError().contains(startLine));
}

// The program ends as soon as its window has closed, without waiting for
// the system to free its memory: a helper process that shares the memory
// ends after it. Nothing of the program outlives it there: no lock (the
// open-folder file's says which window has the folder), no descriptor, and
// the helper itself ends. The test adopts the program's orphans
// (PR_SET_CHILD_SUBREAPER) so that it sees them end.
TEST(ProgramEnd, LeavesNoLockAndNoProcessBehind) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QTemporaryDir folder, state;
    ASSERT_TRUE(folder.isValid() && state.isValid());
    for (const char* name :
         {"Delivery.txt", "NotDelivery.txt", "Discount.txt", "Gift.txt", "Util.txt", "Repair.txt"})
        writeFile(folder.filePath(QString::fromLatin1(name)), {});
    QByteArray lines;
    for (int i = 0; i < 20000; ++i)
        lines += "1;1;Red;Утюг;Bosch;1;1;1;1;\r\n";
    writeFile(folder.filePath(QStringLiteral("Delivery.txt")), lines);

    QProcess program;
    program.setProcessEnvironment(environment(state.path()));
    program.start(QStringLiteral(PROGRAM_PATH), {QStringLiteral("--folder"), folder.path()});
    ASSERT_TRUE(program.waitForStarted());
    const bool holding = waitFor([&] { return windowHoldingFolder(folder.path()).has_value(); });
    ::kill(pid_t(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(10000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(holding) << "the window never held its folder";
    ASSERT_TRUE(ended);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(windowHoldingFolder(folder.path()).has_value())
        << "the open-folder file's lock outlived the program";

    // Every process the program left behind ends by itself.
    const bool allEnded = waitFor([] {
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
        }
        return reaped < 0 && errno == ECHILD;
    });
    EXPECT_TRUE(allEnded) << "a process the program left is still there";
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace
