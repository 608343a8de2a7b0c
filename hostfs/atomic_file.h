// Files of a host run that other users may share a folder with: following links as a careful
// kernel does, creating without following, an exclusive lock, and replacing a file so that a
// reader sees the old text or the new one, never a part.
#pragma once
#include <sys/types.h>
#include <time.h>

#include <string>

// The folder a path names its file in: "." for a bare name, "/" for a file in the root.
std::string folder_of(const std::string& path);

// Where a path leads once its symbolic links are followed.
struct PathTarget {
    std::string path;            // the file the links end at, itself no link (it need not exist)
    bool exists = false;
    bool shared_folder = false;  // its folder is sticky and writable by all (as /tmp is)
    uid_t folder_owner = 0;
};

// Follow the links of path, component by component. In a shared folder a link is followed only
// when it belongs to this user or to the folder's owner: another user could have planted it to
// point this run at a file of theirs, or at one of ours. Links under /proc name open files, not
// paths: the walk ends there, and the kernel follows them. False with *error when a link is
// refused or a folder on the way cannot be searched.
bool find_target(const std::string& path, PathTarget* target, std::string* error);

// Whether two paths lead to one file, however named (links, another name of the file, another
// path to its folder); for a file not made yet, whether they name it in the same folder.
bool one_file(const std::string& a, const std::string& b);

// Whether a file of owner may be opened for writing where target lies: in a shared folder only
// a file of this user or of the folder's owner, as no other user's file is ours to touch.
bool may_write_file_of(const PathTarget& target, uid_t owner);

// Open the file at path for appending, creating it (mode 0644) where it does not exist, without
// ever blocking: a FIFO that nobody reads is refused. A new file is created without following a
// link or taking over a file that appeared meanwhile; an existing one in a shared folder must
// be this user's or the folder owner's. Returns the descriptor, or -1 with *error.
int open_for_appending(const std::string& path, std::string* error);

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

// Write content over the file at path (over its target when path is a symbolic link): a
// temporary file in the same folder, synced, then renamed. A new file gets mode 0600, a
// replaced one keeps its mode and, where allowed, its owner; a file without any write bit is
// refused, and so is one of another user in a shared folder. Under the file's lock the
// temporary file is ".NAME.tmp", so that a run killed midway leaves that one file, which the
// next run overwrites; without the lock, or where another user's file bears that name, its name
// is unique (so is a name too long for ".NAME.tmp" within the file system's limit, cut to fit).
// The temporary file is always new: no link is followed, no file reused. Under a lock the file
// is replaced only while lock.unchanged() (a path that now leads elsewhere is refused), through
// the folder locked. A write past a file-size limit fails
// (EFBIG) where the process ignores SIGXFSZ, as both programs do. On failure *error says what failed
// and why, the old file is untouched and no temporary file is left.
bool replace_file_atomically(const std::string& path, const std::string& content, const FileLock& lock,
                             std::string* error);

// The temporary file that replace_file_atomically writes under the lock, ".NAME.tmp" beside
// the file at target (a PathTarget's path).
std::string temporary_file_of(const std::string& target);

// Create the folders leading to path that do not exist yet (mode 0700).
bool make_parent_folders(const std::string& path, std::string* error);
