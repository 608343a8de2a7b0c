// Walking a path over POSIX.
#include "hostfs/path_walk.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int MAX_LINK_HOPS = 40;  // the kernel's own limit for a path lookup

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

bool is_shared(const struct stat& folder) { return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH); }

// Whether the file of info, met at walked/name, belongs to another user of a shared folder
// walked (neither this user nor the folder's owner); false with *error when walked cannot be
// examined.
bool planted(const std::string& walked, const struct stat& info, bool* theirs, std::string* error) {
    struct stat folder;
    if (stat(walked.empty() ? "." : walked.c_str(), &folder) != 0) {
        return fail_with(error, "examining " + walked, errno);
    }
    *theirs = is_shared(folder) && info.st_uid != geteuid() && info.st_uid != folder.st_uid;
    return true;
}

bool refuse_folder(const std::string& folder, std::string* error) {
    *error = "the folder " + folder + " belongs to another user of a shared folder: not used";
    return false;
}

}  // namespace

bool fail_with(std::string* error, const std::string& what, int err) {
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

bool in_proc(const std::string& walked) { return walked == "/proc" || walked.compare(0, 6, "/proc/") == 0; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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
        if (++hops > MAX_LINK_HOPS) return fail_with(error, "following the links of " + path, ELOOP);
        if (theirs) {
            *error = "the link " + next + " belongs to another user of a shared folder: not followed";
            return false;
        }
        std::vector<char> link((size_t)info.st_size + 256);
        ssize_t length = readlink(next.c_str(), link.data(), link.size());
        if (length <= 0) return fail_with(error, "reading the link " + next, length < 0 ? errno : ENOENT);
        std::string text(link.data(), (size_t)length);
        if (text[0] == '/') walked = "/";
        push_components(text, &todo);
    }
    struct stat folder;
    std::string where = folder_of(walked.empty() ? "." : walked);
    if (stat(where.c_str(), &folder) != 0) return fail_with(error, "examining " + where, errno);
    target->path = walked.empty() ? "." : walked;
    target->exists = exists;
    target->shared_folder = is_shared(folder);
    target->folder_owner = folder.st_uid;
    return true;
}

bool may_write_file_of(const PathTarget& target, uid_t owner) {
    return !target.shared_folder || owner == geteuid() || owner == target.folder_owner;
}

bool make_parent_folders(const std::string& path, std::string* error) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail_with(error, "creating the folder " + folder, errno);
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
