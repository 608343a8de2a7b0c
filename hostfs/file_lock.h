// The lock of a host run's file, so that the programs working on it take turns.
#pragma once
#include <sys/types.h>
#include <time.h>

#include <string>

// An exclusive advisory lock on a regular file, so that the programs working on it take turns.
// It needs no more than reading the file: a folder that may be written and searched but not
// listed (mode 0300) holds it as well. Waiting runs notice a file replaced by the holder and lock
// the new one, however many wait. The lock keeps the folder it was taken in, and what the file
// was then, so that a write-back can tell a change made beside it. The lock ends with unlock,
// the object or the process: a process that dies holds nothing.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { unlock(); }

    // Wait until the file at path (a PathTarget's path) is ours. A missing file is first created
    // holding initial, mode 0600, without following a link or replacing a file made meanwhile.
    // Anything but a regular file is not locked (true: its reader refuses it). False, holding
    // nothing, with *error when the file cannot be created, opened or locked.
    bool lock(const std::string& path, const std::string& initial, std::string* error);
    void unlock();
    // Whether the lock is held on this file (a path as lock was given it).
    bool holds(const std::string& path) const { return fd_ >= 0 && path == path_; }
    bool held() const { return fd_ >= 0; }

    // The folder the file was locked in, as it was opened then (-1 when nothing is held).
    int folder() const { return folder_fd_; }
    // Whether path is the locked file's, still leads to it through the folder locked, and the
    // file is as it was when locked (same size and time of change); false with *error otherwise.
    bool unchanged(const std::string& path, std::string* error) const;

private:
    int fd_ = -1;
    int folder_fd_ = -1;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t size_ = 0;
    struct timespec modified_ = {};
};

