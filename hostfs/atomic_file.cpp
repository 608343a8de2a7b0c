// Files of a host run over POSIX.
#include "hostfs/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int MAX_LINK_HOPS = 40;  // the kernel's own limit for a path lookup
constexpr int MAX_RACES = 100;     // a file that keeps changing under a run is given up on
constexpr long NAME_LIMIT_UNKNOWN = 255;  // the usual limit, where the file system tells none
constexpr size_t UNIQUE_LETTERS = 6;      // ".NAME." and this many letters: a unique name
constexpr int MAX_UNIQUE_TRIES = 100;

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
void sync_folder(int folder) {
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// A folder opened for the files in it (it need not be listable); closed with the object.
class Folder {
public:
    explicit Folder(const std::string& path) : fd_(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The longest name the file system takes in folder.
size_t name_limit(int folder) {
    long limit = fpathconf(folder, _PC_NAME_MAX);
    return (size_t)(limit > 0 ? limit : NAME_LIMIT_UNKNOWN);
}

// At most length bytes of name, not ending inside a UTF-8 sequence.
std::string cut_name(const std::string& name, size_t length) {
    if (name.size() <= length) return name;
    while (length > 0 && ((unsigned char)name[length] & 0xC0) == 0x80) --length;
    return name.substr(0, length);
}

// A new file in folder, mode 0600, named ".NAME.xxxxxx" with NAME cut to the file system's
// limit; *temp is its name. Random letters, so that another user cannot foresee the names and
// take them all first.
int create_unique(int folder, const std::string& name, std::string* temp) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t limit = name_limit(folder), frame = UNIQUE_LETTERS + 2;
    std::string stem = "." + cut_name(name, limit > frame ? limit - frame : 0) + ".";
    for (int tries = 0; tries < MAX_UNIQUE_TRIES; ++tries) {
        unsigned char random[UNIQUE_LETTERS];
        if (getrandom(random, sizeof random, GRND_NONBLOCK) != (ssize_t)sizeof random) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            for (size_t i = 0; i < sizeof random; ++i) {
                random[i] = (unsigned char)((now.tv_nsec >> (5 * i)) + getpid() + tries);
            }
        }
        *temp = stem;
        for (unsigned char r : random) *temp += letters[r % (sizeof letters - 1)];
        int fd = openat(folder, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Write content to fd and link it in at path, unless a file is there already; link_in makes
// the link. False with errno.
template <class LinkIn>
bool fill_and_link(int fd, const std::string& content, LinkIn link_in) {
    return fchmod(fd, 0600) == 0 && write_all(fd, content) && fsync(fd) == 0 && (link_in() || errno == EEXIST);
}

// A file name in folder holding content, mode 0600, unless one is there already (true all the
// same). It is written unnamed and linked in whole, so that no reader sees it half-written and
// a run killed meanwhile leaves nothing; where the file system or a missing /proc cannot,
// through a unique name. No link at name is followed: a link makes the name taken.
bool create_exclusively(int folder, const std::string& name, const std::string& content, std::string* error) {
    int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        bool ok = fill_and_link(fd, content, [&] {
            return linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        int err = errno;
        close(fd);
        if (ok) {
            sync_folder(folder);
            return true;
        }
        if (err != ENOENT) return fail(error, "cannot create", err);  // ENOENT: no /proc
    }
    std::string temp;
    fd = create_unique(folder, name, &temp);
    if (fd < 0) return fail(error, "cannot create", errno);
    bool ok = fill_and_link(fd, content, [&] { return linkat(folder, temp.c_str(), folder, name.c_str(), 0) == 0; });
    int err = errno;
    close(fd);
    unlinkat(folder, temp.c_str(), 0);
    if (!ok) return fail(error, "cannot create", err);
    sync_folder(folder);
    return true;
}

// Whether the file name in folder belongs to another user of a shared folder.
bool of_another_user(const PathTarget& where, int folder, const std::string& name) {
    struct stat info;
    return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !may_write_file_of(where, info.st_uid);
}

// The temporary file beside the target in folder, always a new one; *temp is its name.
// ".NAME.tmp" under the file's lock, where no other run can be using it (a stale one is a
// killed run's, removed first, unless another user of a shared folder put it there), else, or
// where that name would pass the file system's limit, a unique name.
int create_temp_file(const PathTarget& target, int folder, bool locked, std::string* temp) {
    std::string name = name_of(target.path);
    *temp = name_of(temporary_file_of(target.path));
    if (locked && temp->size() <= name_limit(folder)) {
        if (!of_another_user(target, folder, *temp)) unlinkat(folder, temp->c_str(), 0);
        int fd = openat(folder, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;  // EEXIST: another user's, in a shared folder
    }
    return create_unique(folder, name, temp);
}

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

// Whether the file of info, met at walked/name, belongs to another user of a shared folder
// walked (neither this user nor the folder's owner); false with *error when walked cannot be
// examined.
bool planted(const std::string& walked, const struct stat& info, bool* theirs, std::string* error) {
    struct stat folder;
    if (stat(walked.empty() ? "." : walked.c_str(), &folder) != 0) return fail(error, "examining " + walked, errno);
    *theirs = is_shared(folder) && info.st_uid != geteuid() && info.st_uid != folder.st_uid;
    return true;
}

bool refuse_folder(const std::string& folder, std::string* error) {
    *error = "the folder " + folder + " belongs to another user of a shared folder: not used";
    return false;
}

}  // namespace

std::string temporary_file_of(const std::string& target) {
    std::string folder = folder_of(target);
    return (folder == "/" ? "" : folder) + "/." + name_of(target) + ".tmp";
}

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
        bool followed = S_ISLNK(info.st_mode) && !in_proc(walked), theirs = false;
        bool examined = followed || (S_ISDIR(info.st_mode) && !in_proc(walked));
        if (examined && !planted(walked, info, &theirs, error)) return false;
        if (!followed) {
            // Another user's folder there decides, as their link would, where this run's files go.
            if (theirs) return refuse_folder(next, error);
            walked = next;
            continue;
        }
        if (++hops > MAX_LINK_HOPS) return fail(error, "following the links of " + path, ELOOP);
        if (theirs) {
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

// Only what is no progress counts against the bound: a file that keeps vanishing, or one
// replaced while nobody held it. A file replaced while this run waited means a run finished.
bool FileLock::lock(const std::string& path, const std::string& initial, std::string* error) {
    unlock();
    const std::string name = name_of(path);
    for (int races = 0; races < MAX_RACES;) {
        Folder folder(folder_of(path));
        if (folder.fd() < 0) return fail(error, "cannot read", errno);
        // O_NONBLOCK: a FIFO's open returns at once; its reader then refuses it.
        int fd = openat(folder.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            ++races;
            if (!create_exclusively(folder.fd(), name, initial, error)) return false;
            continue;
        }
        if (fd < 0) return fail(error, "cannot read", errno);
        struct stat held;
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            close(fd);
            return true;
        }
        bool waited;
        if (!take_lock(fd, &waited)) {
            int err = errno;
            close(fd);
            return fail(error, "cannot lock", err);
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
    return fail(error, "cannot lock", EAGAIN);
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

namespace {

// What replace_file_atomically replaces: the file name in folder, when there is one (*old_file),
// and whether this run may replace it; false with *error when it may not.
bool may_replace(const PathTarget& found, int folder, bool* replacing, struct stat* old_file, std::string* error) {
    const std::string& target = found.path;
    std::string name = name_of(target);
    *replacing = fstatat(folder, name.c_str(), old_file, AT_SYMLINK_NOFOLLOW) == 0;
    if (!*replacing && errno != ENOENT) return fail(error, "examining " + target, errno);
    if (!*replacing) return true;
    if (!S_ISREG(old_file->st_mode)) {
        *error = target + " is not a regular file";
        return false;
    }
    if (!may_write_file_of(found, old_file->st_uid)) {
        *error = target + " belongs to another user of a shared folder";
        return false;
    }
    // The rename would replace it all the same: a file made read-only, or one this user may
    // not write, stays as it is.
    if ((old_file->st_mode & 0222) == 0) {
        *error = target + " is read-only";
        return false;
    }
    if (faccessat(folder, name.c_str(), W_OK, 0) != 0) return fail(error, "writing " + target, errno);
    return true;
}

}  // namespace

bool replace_file_atomically(const std::string& path, const std::string& content, const FileLock& lock,
                             std::string* error) {
    PathTarget found;
    if (!find_target(path, &found, error)) return false;
    const std::string& target = found.path;
    const std::string folder_path = folder_of(target), name = name_of(target);
    // Under a lock, the path must lead to the file locked and read, as it was then.
    bool locked = lock.held();
    if (locked && !lock.unchanged(target, error)) return false;
    Folder opened(locked ? std::string() : folder_path);
    int folder = locked ? lock.folder() : opened.fd();
    if (folder < 0) return fail(error, "opening the folder " + folder_path, errno);

    struct stat old_file;
    bool replacing;
    if (!may_replace(found, folder, &replacing, &old_file, error)) return false;

    std::string temp;
    int fd = create_temp_file(found, folder, locked, &temp);
    if (fd < 0) return fail(error, "creating a temporary file in " + folder_path, errno);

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
    if (err == 0) check(renameat(folder, temp.c_str(), folder, name.c_str()) == 0, "renaming ");
    if (err != 0) {
        unlinkat(folder, temp.c_str(), 0);
        std::string what = step + folder_path + "/" + temp + (strcmp(step, "renaming ") == 0 ? " to " + target : "");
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
        // Nothing is made in a folder another user made in a shared folder: it is theirs to move.
        struct stat info;
        bool theirs = false;
        bool examined = lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (examined && !planted(folder_of(folder), info, &theirs, error)) return false;
        if (theirs) return refuse_folder(folder, error);
    }
    return true;
}

// Whether two paths lead to one file, however named (links, another name of the file, another
// path to its folder); for a file not made yet, whether they name it in the same folder.
bool one_file(const std::string& a, const std::string& b) {
    PathTarget target_a, target_b;
    std::string ignored;
    if (!find_target(a, &target_a, &ignored) || !find_target(b, &target_b, &ignored)) return false;
    if (target_a.exists != target_b.exists) return false;
    struct stat file_a, file_b;
    if (target_a.exists) {
        return stat(target_a.path.c_str(), &file_a) == 0 && stat(target_b.path.c_str(), &file_b) == 0 &&
               same_file(file_a, file_b);
    }
    return name_of(target_a.path) == name_of(target_b.path) &&
           stat(folder_of(target_a.path).c_str(), &file_a) == 0 && stat(folder_of(target_b.path).c_str(), &file_b) == 0 &&
           same_file(file_a, file_b);
}
