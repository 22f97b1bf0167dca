#pragma once

// Real file systems for the save tests: ext4 images made with mkfs.ext4 and
// mounted through a loop device in a mount namespace of the test's own, the
// external tools that make and inspect them, and child processes that run a
// piece of the test (as another user, or in another working directory) and
// report back through a pipe.
//
// A loop device is set up with autoclear, so it is detached as soon as
// nothing holds it, also when the test dies and its namespace goes.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/loop.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fsimage {

// Whether this process may mount: root with the capability, and a private
// mount namespace to do it in, so that nothing is seen outside the test.
inline bool enterPrivateMountNamespace() {
    static const bool allowed = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return false;
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return allowed;
}

struct ToolResult {
    int exitCode = -1; // -1: it did not start or did not end normally
    QByteArray out;
    QByteArray err;
};

// Runs an external tool to its end (at most a minute).
inline ToolResult runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForStarted(10000))
        return result;
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

inline std::string describe(const ToolResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n" + r.out.toStdString() + r.err.toStdString();
}

// A sparse file of `megabytes` made into an empty ext4 file system;
// `extra` goes to mkfs.ext4 (such as -N for the number of inodes).
inline std::optional<std::string> makeExt4Image(const QString& image, int megabytes,
                                                const QStringList& extra = {}) {
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.resize(qint64(megabytes) * 1024 * 1024))
        return "cannot make " + image.toStdString();
    file.close();
    // No lazy initialisation: a background thread writing the inode tables
    // would change the image behind the test's back.
    const ToolResult made = runTool(
        "mkfs.ext4", QStringList{"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"} +
                         extra + QStringList{image});
    if (made.exitCode != 0)
        return "mkfs.ext4 failed: " + describe(made);
    return std::nullopt;
}

// An ext4 image mounted at a folder through a loop device of its own, which
// is detached when this goes.
class LoopMount {
public:
    LoopMount() = default;
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;
    ~LoopMount() {
        unmount();
        if (loopFd_ >= 0)
            ::close(loopFd_); // autoclear detaches the device now
    }

    // Mounts `image` at `at` through a free loop device, with ext4's mount
    // `options`. The reason on failure.
    std::optional<std::string> mount(const QString& image, const QString& at,
                                     const std::string& options = {}) {
        options_ = options;
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0)
            return std::string("no loop devices here (/dev/loop-control: ") + std::strerror(errno) +
                   ")";
        std::string why = "no free loop device";
        // A device another process takes between the question and the
        // answer is busy; ask again.
        for (int attempt = 0; attempt < 50 && loopFd_ < 0; ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) {
                why = std::string("LOOP_CTL_GET_FREE: ") + std::strerror(errno);
                break;
            }
            const std::string device = "/dev/loop" + std::to_string(number);
            const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                why = device + ": " + std::strerror(errno);
            } else if (auto failed = attach(fd, image)) {
                why = device + ": " + *failed;
                ::close(fd);
            } else {
                loopFd_ = fd;
                number_ = number;
                device_ = device;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(control);
        if (loopFd_ < 0)
            return why;
        return mountDevice(at);
    }

    // Unmounts; the loop device stays this object's until it goes.
    void unmount() {
        if (at_.isEmpty())
            return;
        // Nothing of ours left in flight, so that the unmount is not busy.
        const int fd = ::open(at_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
        if (::umount2(at_.constData(), 0) != 0)
            ::umount2(at_.constData(), MNT_DETACH);
        at_.clear();
    }

    int number() const { return number_; }
    const std::string& device() const { return device_; }

private:
    static std::optional<std::string> attach(int loopFd, const QString& image) {
        const int imageFd =
            ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC | O_LARGEFILE);
        if (imageFd < 0)
            return "cannot open " + image.toStdString() + ": " + std::strerror(errno);
        loop_config config{};
        config.fd = unsigned(imageFd);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        const bool attached = ::ioctl(loopFd, LOOP_CONFIGURE, &config) == 0;
        const int error = errno;
        ::close(imageFd);
        if (!attached)
            return std::string("LOOP_CONFIGURE: ") + std::strerror(error);
        return std::nullopt;
    }

    std::optional<std::string> mountDevice(const QString& at) {
        const QByteArray target = QFile::encodeName(at);
        if (::mount(device_.c_str(), target.constData(), "ext4", 0, options_.c_str()) != 0)
            return "mount " + device_ + " at " + at.toStdString() + ": " + std::strerror(errno);
        at_ = target;
        return std::nullopt;
    }

    int loopFd_ = -1;
    std::string options_;
    QByteArray at_;
    int number_ = -1;
    std::string device_;
};

// What a child process reported: its exit status and what it wrote.
struct ChildReport {
    int status = -1; // as waitpid gives it
    QByteArray text;
    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Runs `body` in a forked child, after `prepare` (dropping privileges,
// changing directory; a non-empty answer is the reason it failed), and
// returns what `body` returned. The child exits with 0, or 2 when `prepare`
// failed, or 3 when `body` threw; it never returns into the test.
inline ChildReport inChild(const std::function<std::string()>& prepare,
                           const std::function<QByteArray()>& body) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return {};
    }
    if (pid == 0) {
        ::close(channel[0]);
        int code = 0;
        QByteArray text;
        const std::string why = prepare ? prepare() : std::string();
        if (!why.empty()) {
            text = QByteArray::fromStdString(why);
            code = 2;
        } else {
            try {
                text = body();
            } catch (const std::exception& e) {
                text = e.what();
                code = 3;
            }
        }
        qsizetype done = 0;
        while (done < text.size()) {
            const ssize_t n =
                ::write(channel[1], text.constData() + done, std::size_t(text.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::_exit(code);
    }
    ::close(channel[1]);
    ChildReport report;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.text.append(buffer, n);
    }
    ::close(channel[0]);
    while (::waitpid(pid, &report.status, 0) < 0 && errno == EINTR) {
    }
    return report;
}

} // namespace fsimage
