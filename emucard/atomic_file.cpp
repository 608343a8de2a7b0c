// Files of a host run over POSIX.
#include "emucard/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int MAX_LINK_HOPS = 40;  // the kernel's own limit for a path lookup
constexpr int MAX_RACES = 100;     // a file that keeps changing under a run is given up on

bool fail(std::string* error, const std::string& what, int err) {
    *error = what + ": " + strerror(err);
    return false;
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path walked so far: "" is the current folder, "/" the root.
std::string joined(const std::string& walked, const std::string& name) {
    if (walked.empty()) return name;
    return walked == "/" ? "/" + name : walked + "/" + name;
}

std::string up_from(const std::string& walked) {
    if (walked.empty() || walked == ".." || name_of(walked) == "..") return joined(walked, "..");
    if (walked == "/") return walked;
    size_t slash = walked.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : walked.substr(0, slash);
}

// The components of path pushed onto todo, the first one last (it is taken first).
void push_components(const std::string& path, std::vector<std::string>* todo) {
    size_t end = path.size();
    while (end > 0) {
        size_t slash = path.rfind('/', end - 1);
        size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin) todo->push_back(path.substr(begin, end - begin));
        if (slash == std::string::npos) break;
        end = slash;
    }
}

bool in_proc(const std::string& walked) { return walked == "/proc" || walked.compare(0, 6, "/proc/") == 0; }

bool is_shared(const struct stat& folder) { return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH); }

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

// Make a rename or a link durable; a folder that cannot be synced loses nothing already written.
void sync_folder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Write content to fd and link it in at path, unless a file is there already; link_in makes
// the link. False with errno.
template <class LinkIn>
bool fill_and_link(int fd, const std::string& content, LinkIn link_in) {
    return fchmod(fd, 0600) == 0 && write_all(fd, content) && fsync(fd) == 0 && (link_in() || errno == EEXIST);
}

// A file at path holding content, mode 0600, unless one is there already (true all the same).
// It is written unnamed and linked in whole, so that no reader sees it half-written and a run
// killed meanwhile leaves nothing; where the file system or a missing /proc cannot, through a
// unique name. No link at path is followed: a link makes the path taken.
bool create_exclusively(const std::string& path, const std::string& content, std::string* error) {
    std::string folder = folder_of(path);
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        bool ok = fill_and_link(fd, content, [&] {
            return linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        int err = errno;
        close(fd);
        if (ok) {
            sync_folder(folder);
            return true;
        }
        if (err != ENOENT) return fail(error, "cannot create", err);  // ENOENT: no /proc
    }
    std::string temp = folder + "/." + name_of(path) + ".XXXXXX";
    fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return fail(error, "cannot create", errno);
    bool ok = fill_and_link(fd, content, [&] { return link(temp.c_str(), path.c_str()) == 0; });
    int err = errno;
    close(fd);
    unlink(temp.c_str());
    if (!ok) return fail(error, "cannot create", err);
    sync_folder(folder);
    return true;
}

// Whether the file at path belongs to another user of a shared folder.
bool of_another_user(const PathTarget& where, const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && !may_write_file_of(where, info.st_uid);
}

// The temporary file beside the target, always a new one: ".NAME.tmp" under the file's lock,
// where no other run can be using it (a stale one is a killed run's, removed first, unless
// another user of a shared folder put it there), else a unique name.
int create_temp_file(const PathTarget& target, bool locked, std::string* temp) {
    if (locked) {
        *temp = folder_of(target.path) + "/." + name_of(target.path) + ".tmp";
        if (!of_another_user(target, *temp)) unlink(temp->c_str());
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;  // EEXIST: another user's, in a shared folder
    }
    *temp = folder_of(target.path) + "/." + name_of(target.path) + ".XXXXXX";
    return mkostemp(&(*temp)[0], O_CLOEXEC);
}

}  // namespace

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool find_target(const std::string& path, PathTarget* target, std::string* error) {
    std::vector<std::string> todo;
    push_components(path, &todo);
    std::string walked = path[0] == '/' ? "/" : "";
    bool exists = true;
    for (int hops = 0; !todo.empty();) {
        std::string name = todo.back();
        todo.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            walked = up_from(walked);
            continue;
        }
        std::string next = joined(walked, name);
        struct stat info;
        if (lstat(next.c_str(), &info) != 0) {
            if (errno != ENOENT || !todo.empty()) {
                *error = strerror(errno);
                return false;
            }
            walked = next;
            exists = false;
            break;
        }
        if (!S_ISLNK(info.st_mode) || in_proc(walked)) {
            walked = next;
            continue;
        }
        if (++hops > MAX_LINK_HOPS) return fail(error, "following the links of " + path, ELOOP);
        struct stat folder;
        if (stat(walked.empty() ? "." : walked.c_str(), &folder) != 0) return fail(error, "examining " + walked, errno);
        if (is_shared(folder) && info.st_uid != geteuid() && info.st_uid != folder.st_uid) {
            *error = "the link " + next + " belongs to another user of a shared folder: not followed";
            return false;
        }
        std::vector<char> link((size_t)info.st_size + 256);
        ssize_t length = readlink(next.c_str(), link.data(), link.size());
        if (length <= 0) return fail(error, "reading the link " + next, length < 0 ? errno : ENOENT);
        std::string text(link.data(), (size_t)length);
        if (text[0] == '/') walked = "/";
        push_components(text, &todo);
    }
    struct stat folder;
    std::string where = folder_of(walked.empty() ? "." : walked);
    if (stat(where.c_str(), &folder) != 0) return fail(error, "examining " + where, errno);
    target->path = walked.empty() ? "." : walked;
    target->exists = exists;
    target->shared_folder = is_shared(folder);
    target->folder_owner = folder.st_uid;
    return true;
}

bool may_write_file_of(const PathTarget& target, uid_t owner) {
    return !target.shared_folder || owner == geteuid() || owner == target.folder_owner;
}

int open_for_appending(const std::string& path, std::string* error) {
    for (int race = 0; race < MAX_RACES; ++race) {
        PathTarget target;
        if (!find_target(path, &target, error)) return -1;
        const char* file = target.path.c_str();
        int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = target.exists ? open(file, flags | (in_proc(target.path) ? 0 : O_NOFOLLOW))
                               : open(file, flags | O_CREAT | O_EXCL, 0644);  // O_EXCL follows no link
        if (fd < 0 && (errno == EEXIST || errno == ENOENT)) continue;  // made or removed meanwhile
        if (fd < 0 && errno == ENXIO) {
            *error = "a FIFO that nobody reads";
            return -1;
        }
        if (fd < 0) {
            *error = strerror(errno);
            return -1;
        }
        struct stat info;
        if (fstat(fd, &info) != 0 || ((S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)) &&
                                      !may_write_file_of(target, info.st_uid))) {
            *error = "belongs to another user of a shared folder: not written";
            close(fd);
            return -1;
        }
        // Found without blocking; from now on a reader that is slow makes the run wait, as a
        // terminal or a pipe does.
        int status = fcntl(fd, F_GETFL);
        if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
        return fd;
    }
    *error = "it kept changing while it was opened";
    return -1;
}

bool FileLock::lock(const std::string& path, const std::string& initial, std::string* error) {
    unlock();
    for (int race = 0; race < MAX_RACES; ++race) {
        // O_NONBLOCK: a FIFO's open returns at once; its reader then refuses it.
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (!create_exclusively(path, initial, error)) return false;
            continue;
        }
        if (fd < 0) return fail(error, "cannot read", errno);
        struct stat held, now;
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            close(fd);
            return true;
        }
        int result;
        while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
        if (result != 0) {
            int err = errno;
            close(fd);
            return fail(error, "cannot lock", err);
        }
        // The holder before us may have replaced the file: then the new one is the card's.
        if (lstat(path.c_str(), &now) == 0 && same_file(held, now)) {
            fd_ = fd;
            path_ = path;
            return true;
        }
        close(fd);
    }
    return fail(error, "cannot lock", EAGAIN);
}

void FileLock::unlock() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    path_.clear();
}

bool replace_file_atomically(const std::string& path, const std::string& content, const FileLock& lock,
                             std::string* error) {
    PathTarget found;
    if (!find_target(path, &found, error)) return false;
    const std::string& target = found.path;

    struct stat old_file;
    bool replacing = lstat(target.c_str(), &old_file) == 0;
    if (!replacing && errno != ENOENT) return fail(error, "examining " + target, errno);
    if (replacing && !S_ISREG(old_file.st_mode)) {
        *error = target + " is not a regular file";
        return false;
    }
    if (replacing && !may_write_file_of(found, old_file.st_uid)) {
        *error = target + " belongs to another user of a shared folder";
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
    int fd = create_temp_file(found, lock.holds(target), &temp);
    if (fd < 0) return fail(error, "creating a temporary file in " + folder, errno);

    // The first step that fails, and its errno; the later steps are skipped.
    int err = 0;
    const char* step = nullptr;
    auto check = [&](bool ok, const char* what) {
        if (err != 0 || ok) return;
        err = errno != 0 ? errno : EIO;
        step = what;
    };
    check(fchmod(fd, replacing ? (old_file.st_mode & 07777) : 0600) == 0, "setting the mode of ");
    if (err == 0) check(write_all(fd, content), "writing ");
    if (err == 0) check(fsync(fd) == 0, "syncing ");
    // Keep the owner when root replaces someone else's file; others cannot, and need not.
    if (err == 0 && replacing && (old_file.st_uid != geteuid() || old_file.st_gid != getegid())) {
        if (fchown(fd, old_file.st_uid, old_file.st_gid) != 0) { /* the file stays ours */ }
    }
    check(close(fd) == 0, "closing ");
    if (err == 0) check(rename(temp.c_str(), target.c_str()) == 0, "renaming ");
    if (err != 0) {
        unlink(temp.c_str());
        std::string what = step + temp + (strcmp(step, "renaming ") == 0 ? " to " + target : "");
        return fail(error, what, err);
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
