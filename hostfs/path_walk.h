// Walking a path as a careful kernel does, for files of a host run that other users may share
// a folder with: where a path's links lead, whether two paths lead to one file, the folders on
// the way made, and whose files a run may write there.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// *error = "WHAT: the system's reason for err"; false, for a failed step to return.
bool fail_with(std::string* error, const std::string& what, int err);

// The folder a path names its file in: "." for a bare name, "/" for a file in the root.
std::string folder_of(const std::string& path);
// The last component of a path: the name of its file in its folder.
std::string name_of(const std::string& path);
// Whether a path lies under /proc, whose links name open files, not paths: the kernel follows
// them.
bool in_proc(const std::string& path);
// Whether two files examined are one.
bool same_file(const struct stat& a, const struct stat& b);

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

// Create the folders leading to path that do not exist yet (mode 0700). Nothing is made in a
// folder that another user made in a shared folder.
bool make_parent_folders(const std::string& path, std::string* error);
