// A second window on a folder learns who has it open already; a window that
// has ended, also by a crash, is never reported.

#include "FolderPresence.h"

#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Another window of the program: a process that announces itself in the
// folder and waits until it is told to end, or is killed.
class OtherProcess {
public:
    // Two pipes tie the processes together: the child reports over ready, then blocks on end until
    // the parent closes its side. Each process closes the ends it doesn't use; if the child kept
    // its copy of end[1], its read would never see the end of the pipe.
    explicit OtherProcess(const QString& folder) {
        int ready[2], end[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(end), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(end[1]);
            // Lives until _exit, which runs no destructors, so even an orderly end of this process
            // skips the presence's own cleanup.
            const FolderPresence presence(folder);
            if (::write(ready[1], presence.other() ? "O" : "F", 1) != 1)
                ::_exit(2);
            char c = 0;
            (void)::read(end[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(end[0]);
        end_ = end[1];
        char c = 0;
        // Blocks until the child has announced itself, so a test may count on the folder being
        // taken once the constructor returns. A child that died early gives 0 bytes here and not a
        // hang.
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'F') << "the first window found another one";
        ::close(ready[0]);
    }
    ~OtherProcess() { stop(); }
    pid_t pid() const { return pid_; }
    // The pipe is closed before the wait, since the child ends only when its read returns. Both
    // fields go back to -1, so the destructor may call this again after a test has.
    void stop() {
        if (end_ >= 0)
            ::close(end_);
        end_ = -1;
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child, so the process is really gone when this returns.
        stop();
    }

private:
    pid_t pid_ = -1;
    int end_ = -1;
};

TEST(FolderPresence, ASecondWindowLearnsWhoHasTheFolderOpen) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    OtherProcess first(folder.path());

    const FolderPresence second(folder.path());
    ASSERT_TRUE(second.other().has_value());
    const OtherWindow& other = *second.other();
    EXPECT_EQ(other.pid, first.pid());
    EXPECT_FALSE(other.user.isEmpty());
    EXPECT_FALSE(other.host.isEmpty());
    // Within a minute either way: the time need only be plausible, not exact.
    EXPECT_LE(qAbs(other.since.secsTo(QDateTime::currentDateTime())), 60);
}

TEST(FolderPresence, AWindowThatEndedOrCrashedIsNotReported) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        OtherProcess ended(folder.path());
        ended.stop();
        // The temporary presence is gone at the end of this statement, so it can't be the one a
        // later check finds.
        EXPECT_FALSE(FolderPresence(folder.path()).other().has_value());
    }
    OtherProcess crashed(folder.path());
    EXPECT_TRUE(FolderPresence(folder.path()).other().has_value());
    crashed.kill();
    EXPECT_FALSE(FolderPresence(folder.path()).other().has_value());
}

TEST(FolderPresence, AFolderThatTakesNoFileGoesUnannounced) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A path inside the temporary folder that was never created, so no file can be put there.
    const QString missing = folder.path() + QStringLiteral("/gone");
    const FolderPresence presence(missing);
    EXPECT_FALSE(presence.other().has_value());
}

} // namespace
