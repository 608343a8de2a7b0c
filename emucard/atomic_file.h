// Replacing a file so that a reader sees the old text or the new one, never a part.
#pragma once
#include <string>

// An exclusive advisory lock on the folder that holds a file (its target when the path is a
// symbolic link), so that the programs working on one file take turns. The lock ends with
// unlock, the object or the process: a process that dies holds nothing.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { unlock(); }

    // Wait until the folder of path is ours. False, holding nothing, when the folder cannot
    // be opened or locked (it does not exist, or its file system has no such locks).
    bool lock(const std::string& path);
    void unlock();
    // Whether the lock is held on this folder (a path as lock found it).
    bool holds(const std::string& folder) const { return fd_ >= 0 && folder == folder_; }

private:
    int fd_ = -1;
    std::string folder_;
};

// Write content over the file at path (over its target when path is a symbolic link):
// a temporary file in the same folder, synced, then renamed. A new file gets mode 0600, a
// replaced one keeps its mode and, where allowed, its owner; a file without any write bit is
// refused. Under the folder's lock the temporary file is always ".NAME.tmp", so that a run
// killed midway leaves that one file, which the next run overwrites; without the lock its
// name is unique, as another program may be writing beside it. On failure *error says what
// failed and why, and the old file is untouched.
bool replace_file_atomically(const std::string& path, const std::string& content, const FolderLock& lock,
                             std::string* error);

// Create the folders leading to path that do not exist yet (mode 0700).
bool make_parent_folders(const std::string& path, std::string* error);
