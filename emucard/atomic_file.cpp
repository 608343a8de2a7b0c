// Atomic file replacement over POSIX.
#include "emucard/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int MAX_LINK_HOPS = 40;  // the kernel's own limit for a path lookup

bool fail(std::string* error, const std::string& what, int err) {
    *error = what + ": " + strerror(err);
    return false;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follow symbolic links from path to the file they end at (which need not exist).
bool resolve_links(const std::string& path, std::string* target, std::string* error) {
    std::string current = path;
    for (int hops = 0;; ++hops) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        if (hops == MAX_LINK_HOPS) return fail(error, "following the links of " + path, ELOOP);
        std::vector<char> link((size_t)info.st_size + 256);
        ssize_t length = readlink(current.c_str(), link.data(), link.size());
        if (length < 0) return fail(error, "reading the link " + current, errno);
        std::string next(link.data(), (size_t)length);
        bool relative = next[0] != '/' && current.find('/') != std::string::npos;
        current = relative ? folder_of(current) + "/" + next : next;
    }
    *target = current;
    return true;
}

bool write_all(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

// Make the rename itself durable; a folder that cannot be synced loses nothing already written.
void sync_folder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The temporary file beside target: ".NAME.tmp" under the folder's lock, where no other run
// can be using it (a stale one is a killed run's, removed first), else a unique name.
int create_temp_file(const std::string& target, bool locked, std::string* temp) {
    *temp = folder_of(target) + "/." + name_of(target) + (locked ? ".tmp" : ".XXXXXX");
    if (!locked) return mkostemp(&(*temp)[0], O_CLOEXEC);
    unlink(temp->c_str());
    return open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

bool FolderLock::lock(const std::string& path) {
    unlock();
    std::string target, ignored;
    if (!resolve_links(path, &target, &ignored)) return false;
    std::string folder = folder_of(target);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int result;
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
    if (result != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    folder_ = folder;
    return true;
}

void FolderLock::unlock() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    folder_.clear();
}

bool replace_file_atomically(const std::string& path, const std::string& content, const FolderLock& lock,
                             std::string* error) {
    std::string target;
    if (!resolve_links(path, &target, error)) return false;

    struct stat old_file;
    bool replacing = stat(target.c_str(), &old_file) == 0;
    if (!replacing && errno != ENOENT) return fail(error, "examining " + target, errno);
    if (replacing && !S_ISREG(old_file.st_mode)) {
        *error = target + " is not a regular file";
        return false;
    }
    // The rename would replace it all the same: a file made read-only, or one this user may
    // not write, stays as it is.
    if (replacing && (old_file.st_mode & 0222) == 0) {
        *error = target + " is read-only";
        return false;
    }
    if (replacing && access(target.c_str(), W_OK) != 0) return fail(error, "writing " + target, errno);

    std::string folder = folder_of(target);
    std::string temp;
    int fd = create_temp_file(target, lock.holds(folder), &temp);
    if (fd < 0) return fail(error, "creating a temporary file in " + folder, errno);

    // The first step that fails, and its errno; the later steps are skipped.
    int err = 0;
    std::string step;
    auto check = [&](bool ok, const std::string& what) {
        if (err != 0 || ok) return;
        err = errno != 0 ? errno : EIO;
        step = what;
    };
    check(fchmod(fd, replacing ? (old_file.st_mode & 07777) : 0600) == 0, "setting the mode of " + temp);
    if (err == 0) check(write_all(fd, content), "writing " + temp);
    if (err == 0) check(fsync(fd) == 0, "syncing " + temp);
    // Keep the owner when root replaces someone else's file; others cannot, and need not.
    if (err == 0 && replacing && (old_file.st_uid != geteuid() || old_file.st_gid != getegid())) {
        if (fchown(fd, old_file.st_uid, old_file.st_gid) != 0) { /* the file stays ours */ }
    }
    check(close(fd) == 0, "closing " + temp);
    if (err == 0) check(rename(temp.c_str(), target.c_str()) == 0, "renaming " + temp + " to " + target);
    if (err != 0) {
        unlink(temp.c_str());
        return fail(error, step, err);
    }
    sync_folder(folder);
    return true;
}

bool make_parent_folders(const std::string& path, std::string* error) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail(error, "creating the folder " + folder, errno);
        }
    }
    return true;
}
