#pragma once

#include "FileSystemImage.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Real accounts for the tests of a folder shared by several users: made by
// the test under names no other run uses, removed again when it ends, and
// become in a forked child (fsimage::inChild).

inline bool isRoot() { return ::geteuid() == 0; }

// A user and a group for one test, made with useradd and groupadd under
// names no other test run uses, and removed again when the test ends, also
// when it fails.
class TestAccounts {
public:
    struct Account {
        std::string name;
        uid_t uid = 0;
        gid_t gid = 0; // primary group
    };

    // `tag` begins every name, so that each suite's accounts are its own.
    explicit TestAccounts(const std::string& tag = "fs") {
        std::random_device random;
        prefix_ = tag + std::to_string(::getpid()) + "x" + std::to_string(random() % 10000);
    }
    ~TestAccounts() {
        for (const std::string& user : users_)
            retry("userdel", {QString::fromStdString(user)});
        if (!group_.empty())
            retry("groupdel", {QString::fromStdString(group_)});
    }
    TestAccounts(const TestAccounts&) = delete;
    TestAccounts& operator=(const TestAccounts&) = delete;

    // The shared group; the reason when it cannot be made.
    std::optional<std::string> makeGroup(const std::string& tag) {
        const std::string name = prefix_ + tag;
        const auto made = retry("groupadd", {QString::fromStdString(name)});
        if (made.exitCode != 0)
            return "groupadd failed: " + fsimage::describe(made);
        group_ = name;
        const group* entry = ::getgrnam(name.c_str());
        if (!entry)
            return "groupadd made no group " + name;
        groupId_ = entry->gr_gid;
        return std::nullopt;
    }

    // A user with a group of their own, also in the shared group when one
    // was made; without a home folder or a login shell.
    std::optional<std::string> makeUser(const std::string& tag, Account& account) {
        const std::string name = prefix_ + tag;
        QStringList arguments{"--no-create-home",  "--user-group", "--shell",
                              "/usr/sbin/nologin", "--home-dir",   "/nonexistent"};
        if (!group_.empty())
            arguments << "--groups" << QString::fromStdString(group_);
        arguments << QString::fromStdString(name);
        const auto made = retry("useradd", arguments);
        if (made.exitCode != 0)
            return "useradd failed: " + fsimage::describe(made);
        users_.push_back(name);
        const passwd* entry = ::getpwnam(name.c_str());
        if (!entry)
            return "useradd made no user " + name;
        account = {name, entry->pw_uid, entry->pw_gid};
        return std::nullopt;
    }

    gid_t groupId() const { return groupId_; }

private:
    // The tools lock the account files; several test processes at once may
    // find them locked for a moment.
    static fsimage::ToolResult retry(const QString& tool, const QStringList& arguments) {
        fsimage::ToolResult result;
        for (int attempt = 0; attempt < 30; ++attempt) {
            result = fsimage::runTool(tool, arguments);
            if (result.exitCode == 0 || result.exitCode == -1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return result;
    }

    std::string prefix_;
    std::string group_;
    gid_t groupId_ = 0;
    std::vector<std::string> users_;
};

// The child's first step: become `account`, with `supplementary` as its
// only other group, and use `stateHome` as its state folder.
inline std::function<std::string()> becoming(const TestAccounts::Account& account,
                                             const std::vector<gid_t>& supplementary,
                                             const QString& stateHome) {
    return [=] {
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome));
        if (::setgroups(supplementary.size(), supplementary.data()) != 0)
            return std::string("setgroups: ") + std::strerror(errno);
        if (::setgid(account.gid) != 0)
            return std::string("setgid: ") + std::strerror(errno);
        if (::setuid(account.uid) != 0)
            return std::string("setuid: ") + std::strerror(errno);
        if (::geteuid() != account.uid || ::getegid() != account.gid)
            return std::string("the child did not become ") + account.name;
        return std::string();
    };
}
