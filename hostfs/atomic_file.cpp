// Atomic replacement over POSIX: a temporary file in the same folder, synced, then renamed.
#include "hostfs/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostfs/regular_file.h"  // write_all
#include "hostfs/safe_open.h"

namespace {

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

// What replace_file_atomically replaces: the file name in folder, when there is one (*old_file),
// and whether this run may replace it; false with *error when it may not.
bool may_replace(const PathTarget& found, int folder, bool* replacing, struct stat* old_file, std::string* error) {
    const std::string& target = found.path;
    std::string name = name_of(target);
    *replacing = fstatat(folder, name.c_str(), old_file, AT_SYMLINK_NOFOLLOW) == 0;
    if (!*replacing && errno != ENOENT) return fail_with(error, "examining " + target, errno);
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
    if (faccessat(folder, name.c_str(), W_OK, 0) != 0) return fail_with(error, "writing " + target, errno);
    return true;
}

}  // namespace

std::string temporary_file_of(const std::string& target) {
    std::string folder = folder_of(target);
    return (folder == "/" ? "" : folder) + "/." + name_of(target) + ".tmp";
}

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
    if (folder < 0) return fail_with(error, "opening the folder " + folder_path, errno);

    struct stat old_file;
    bool replacing;
    if (!may_replace(found, folder, &replacing, &old_file, error)) return false;

    std::string temp;
    int fd = create_temp_file(found, folder, locked, &temp);
    if (fd < 0) return fail_with(error, "creating a temporary file in " + folder_path, errno);

    // The first step that fails, and its errno; the later steps are skipped.
    int err = 0;
    const char* step = nullptr;
    auto check = [&](bool ok, const char* what) {
        if (err != 0 || ok) return;
        err = errno != 0 ? errno : EIO;
        step = what;
    };
    check(fchmod(fd, replacing ? (old_file.st_mode & 07777) : 0600) == 0, "setting the mode of ");
    if (err == 0) check(write_all(fd, content.data(), content.size()), "writing ");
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
        return fail_with(error, what, err);
    }
    sync_folder(folder);
    return true;
}
