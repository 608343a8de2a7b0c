// Atomic file replacement over POSIX.
#include "emucard/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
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

}  // namespace

bool replace_file_atomically(const std::string& path, const std::string& content, std::string* error) {
    std::string target;
    if (!resolve_links(path, &target, error)) return false;

    struct stat old_file;
    bool replacing = stat(target.c_str(), &old_file) == 0;
    if (!replacing && errno != ENOENT) return fail(error, "examining " + target, errno);
    if (replacing && !S_ISREG(old_file.st_mode)) {
        *error = target + " is not a regular file";
        return false;
    }

    std::string folder = folder_of(target);
    std::string temp = folder + "/." + name_of(target) + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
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
