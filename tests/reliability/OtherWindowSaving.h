#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// Another window's save, as a process of its own: it takes the file's lock,
// appends `before`, tells the test it holds the lock, and only after
// `holdMs` appends `after` and lets go. With half a line in `before`, a
// writer that skipped the lock would find the file ending inside that line
// and land in the middle of it.
class OtherWindowSaving {
public:
    OtherWindowSaving(const QString& path, const QByteArray& before, const QByteArray& after,
                      int holdMs) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0)
                ::_exit(2);
            if (::write(fd, before.constData(), std::size_t(before.size())) != before.size())
                ::_exit(3);
            if (::write(ready[1], "R", 1) != 1)
                ::_exit(4);
            // The other window's save takes this long: the time itself is
            // what the test needs, as nothing in the parent is to be awaited.
            ::usleep(useconds_t(holdMs) * 1000);
            if (::write(fd, after.constData(), std::size_t(after.size())) != after.size())
                ::_exit(5);
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
    }
    OtherWindowSaving(const OtherWindowSaving&) = delete;
    OtherWindowSaving& operator=(const OtherWindowSaving&) = delete;
    ~OtherWindowSaving() { finish(); }
    // The process's wait status, once it has ended.
    int finish() {
        int status = -1;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
            pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};
