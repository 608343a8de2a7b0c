// The lock over POSIX: flock on the file, the folder kept open.
#include "hostfs/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostfs/safe_open.h"

namespace {

// Take the lock on fd, waiting for its holder; *waited tells whether another run held it.
bool take_lock(int fd, bool* waited) {
    *waited = false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    *waited = true;
    int result;
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
    return result == 0;
}

// Whether path, and name in folder, still lead to the file of info.
bool leads_to(const std::string& path, int folder, const std::string& name, const struct stat& info) {
    struct stat by_path, in_folder;
    return lstat(path.c_str(), &by_path) == 0 && same_file(by_path, info) &&
           fstatat(folder, name.c_str(), &in_folder, AT_SYMLINK_NOFOLLOW) == 0 && same_file(in_folder, info);
}

}  // namespace

// Only what is no progress counts against the bound: a file that keeps vanishing, or one
// replaced while nobody held it. A file replaced while this run waited means a run finished.
bool FileLock::lock(const std::string& path, const std::string& initial, std::string* error) {
    unlock();
    const std::string name = name_of(path);
    for (int races = 0; races < MAX_RACES;) {
        Folder folder(folder_of(path));
        if (folder.fd() < 0) return fail_with(error, "cannot read", errno);
        // O_NONBLOCK: a FIFO's open returns at once; its reader then refuses it.
        int fd = openat(folder.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            ++races;
            if (!create_exclusively(folder.fd(), name, initial, error)) return false;
            continue;
        }
        if (fd < 0) return fail_with(error, "cannot read", errno);
        struct stat held;
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            close(fd);
            return true;
        }
        bool waited;
        if (!take_lock(fd, &waited)) {
            int err = errno;
            close(fd);
            return fail_with(error, "cannot lock", err);
        }
        // The holder before us may have replaced the file: then the new one is the card's. It
        // may as well have edited it in place: what the run reads is the file as it is now.
        if (leads_to(path, folder.fd(), name, held) && fstat(fd, &held) == 0) {
            fd_ = fd;
            folder_fd_ = folder.release();
            path_ = path;
            device_ = held.st_dev;
            inode_ = held.st_ino;
            size_ = held.st_size;
            modified_ = held.st_mtim;
            return true;
        }
        close(fd);
        if (!waited) ++races;
    }
    return fail_with(error, "cannot lock", EAGAIN);
}

void FileLock::unlock() {
    if (fd_ < 0) return;
    close(fd_);
    close(folder_fd_);
    fd_ = folder_fd_ = -1;
    path_.clear();
}

bool FileLock::unchanged(const std::string& path, std::string* error) const {
    struct stat locked, now;
    locked.st_dev = device_;
    locked.st_ino = inode_;
    bool same = holds(path) && leads_to(path_, folder_fd_, name_of(path_), locked) && fstat(fd_, &now) == 0 &&
                now.st_size == size_ && now.st_mtim.tv_sec == modified_.tv_sec &&
                now.st_mtim.tv_nsec == modified_.tv_nsec;
    if (!same) *error = path_ + " was changed, replaced or moved during the run by a program that takes no lock";
    return same;
}
