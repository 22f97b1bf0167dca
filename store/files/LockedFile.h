#pragma once

#include "WorkControl.h"

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <utility>

// An open file descriptor that closes itself; closing it also releases the
// locks taken through it.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

// Writes all of `bytes` at the descriptor's position (or its end, under
// O_APPEND), going on after a short write; 0, or the error number (ENOSPC
// for a write that stops short without one).
int writeWhole(int fd, QByteArrayView bytes);

// Replaces the whole content of the file open at `fd` with `bytes`, in
// place (the same inode, so its owner, mode, ACL and links stay), and
// flushes it to the disk; also where the descriptor was opened O_APPEND.
// 0, or the error number.
int overwriteWhole(int fd, QByteArrayView bytes);

// Writes `content` over the file open at `fd`, in place, where the file
// held `oldSize` bytes when `content` was made from them, and carries the
// bytes appended since (by a program that takes no lock, such as `>>`)
// after `content`, in their order; then flushes it to the disk. A file that
// grows gets its room first by an append of line feeds, taken at its end as
// any appender takes it, so that a line appended meanwhile lands before or
// after that room and is carried, never written over. A file that shrinks
// is cut back at the very end, after the appended bytes were moved down:
// a line appended between the last look at the file's size and that cut
// is the only one that can still be lost. Also where the descriptor was
// opened O_APPEND. 0, or the error number; `carried` gets the bytes carried.
int overwriteKeepingAppended(int fd, QByteArrayView content, qint64 oldSize,
                             qint64* carried = nullptr);

// Flushes the entries of `folder` to the disk, so that a file created or
// renamed in it survives a power cut; 0, or the error number.
int syncFolder(const QString& folder);

enum class LockKind { Shared, Exclusive };

// Locks the whole file open at `fd` with an open-file-description lock
// (fcntl F_OFD_SETLK): such a lock holds between processes and on NFS,
// belongs to this descriptor rather than to the process (so two windows of
// one process exclude each other too), and goes when the descriptor is
// closed, also by a crash. Saves take it exclusive, loads shared.
//
// While another holder has the file, waits, polling `cancelled` (a true
// answer throws WorkCancelled); after a moment it says why through
// control.status (lockWaitFor). May run on any thread. A file system that cannot lock at all
// (ENOLCK, as on an NFS mount without its lock service) is used unlocked,
// since refusing to save would serve the operator worse; any other failure
// throws FileError (FileFailure::Kind::LockFailed) naming `path`.
void lockWholeFile(int fd, LockKind kind, const QString& path, const WorkControl& control,
                   const std::function<bool()>& cancelled);

// Lets go of the lock lockWholeFile took on `fd` at once. Closing the
// descriptor does that too, but not while a mapping of the file still holds
// the open file description.
void unlockWholeFile(int fd);

// What a save or load waits for while another holds the lock of the file at
// `path`: the file, and as a guess the user and computer that the folder's
// open-folder file shows.
WorkWait lockWaitFor(const QString& path);
