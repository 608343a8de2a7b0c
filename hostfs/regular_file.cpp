// Opening and reading a regular file without blocking; writing a whole buffer.
#include "hostfs/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

bool write_all(int fd, const void* data, size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, next, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        next += n;
        size -= (size_t)n;
    }
    return true;
}

// ENOTDIR counts as missing too: a component before the last is no folder, so nothing can exist
// below it. The kind is checked first because CANNOT_READ also carries an errno.
bool FileRefusal::missing() const {
    return kind == CANNOT_OPEN && (error_number == ENOENT || error_number == ENOTDIR);
}

std::string FileRefusal::reason(size_t limit) const {
    switch (kind) {
    case NONE: break;
    case CANNOT_OPEN:
    case CANNOT_READ: return strerror(error_number);
    case NOT_REGULAR: return "not a regular file";
    case TOO_LARGE: return "larger than " + std::to_string(limit) + " bytes";
    }
    return "";
}

int open_regular_file(const std::string& path, FileRefusal* refusal) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *refusal = {FileRefusal::CANNOT_OPEN, errno};
        return -1;
    }
    struct stat info;
    // Each refusal copies errno before the close below, which could overwrite it.
    if (fstat(fd, &info) != 0) {
        *refusal = {FileRefusal::CANNOT_OPEN, errno};
    } else if (!S_ISREG(info.st_mode)) {
        *refusal = {FileRefusal::NOT_REGULAR, 0};
    } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        *refusal = {FileRefusal::CANNOT_OPEN, errno};
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

bool read_regular_file(const std::string& path, size_t limit, std::string* bytes, FileRefusal* refusal) {
    int fd = open_regular_file(path, refusal);
    if (fd < 0) return false;
    bytes->clear();
    char block[65536];
    bool ok = true;
    // The loop still reads when size equals limit, since only a further read tells a full file
    // from a longer one. With limit 100, a 100-byte file ends on a read of 0 and passes, while a
    // 101-byte file leaves 101 bytes and is refused below.
    while (ok && bytes->size() <= limit) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0) {
            *refusal = {FileRefusal::CANNOT_READ, errno};
            ok = false;
        } else {
            bytes->append(block, (size_t)n);
        }
    }
    close(fd);
    if (ok && bytes->size() > limit) {
        *refusal = {FileRefusal::TOO_LARGE, 0};
        ok = false;
    }
    return ok;
}

void open_closed_standard_descriptors() {
    // Going upwards matters: open returns the lowest free number, so with 0 already filled a
    // closed 1 normally gets 1 itself and needs no dup2.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}
