// Safe opens over POSIX.
#include "hostfs/safe_open.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>

#include "hostfs/regular_file.h"  // write_all

namespace {

constexpr long NAME_LIMIT_UNKNOWN = 255;  // the usual limit, where the file system tells none
constexpr size_t UNIQUE_LETTERS = 6;      // ".NAME." and this many letters: a unique name
constexpr int MAX_UNIQUE_TRIES = 100;

// At most length bytes of name, not ending inside a UTF-8 sequence.
std::string cut_name(const std::string& name, size_t length) {
    if (name.size() <= length) return name;
    while (length > 0 && ((unsigned char)name[length] & 0xC0) == 0x80) --length;
    return name.substr(0, length);
}

// Write content to fd and link it in at path, unless a file is there already; link_in makes
// the link. False with errno.
template <class LinkIn>
bool fill_and_link(int fd, const std::string& content, LinkIn link_in) {
    return fchmod(fd, 0600) == 0 && write_all(fd, content.data(), content.size()) && fsync(fd) == 0 &&
           (link_in() || errno == EEXIST);
}

}  // namespace

void sync_folder(int folder) {
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

size_t name_limit(int folder) {
    long limit = fpathconf(folder, _PC_NAME_MAX);
    return (size_t)(limit > 0 ? limit : NAME_LIMIT_UNKNOWN);
}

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
        if (err != ENOENT) return fail_with(error, "cannot create", err);  // ENOENT: no /proc
    }
    std::string temp;
    fd = create_unique(folder, name, &temp);
    if (fd < 0) return fail_with(error, "cannot create", errno);
    bool ok = fill_and_link(fd, content, [&] { return linkat(folder, temp.c_str(), folder, name.c_str(), 0) == 0; });
    int err = errno;
    close(fd);
    unlinkat(folder, temp.c_str(), 0);
    if (!ok) return fail_with(error, "cannot create", err);
    sync_folder(folder);
    return true;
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
