// Opening and creating the files of a host run in folders other users may share: never
// following a link planted there, never taking over a file made meanwhile, never blocking.
#pragma once
#include <fcntl.h>
#include <stddef.h>
#include <unistd.h>

#include <string>

#include "hostfs/path_walk.h"

constexpr int MAX_RACES = 100;  // a file that keeps changing under a run is given up on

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

// Make a rename or a link durable; a folder that cannot be synced loses nothing already written.
void sync_folder(int folder);

// The longest name the file system takes in folder.
size_t name_limit(int folder);

// A new file in folder, mode 0600, named ".NAME.xxxxxx" with NAME cut to the file system's
// limit; *temp is its name. Random letters, so that another user cannot foresee the names and
// take them all first.
int create_unique(int folder, const std::string& name, std::string* temp);

// A file name in folder holding content, mode 0600, unless one is there already (true all the
// same). It is written unnamed and linked in whole, so that no reader sees it half-written and
// a run killed meanwhile leaves nothing; where the file system or a missing /proc cannot,
// through a unique name. No link at name is followed: a link makes the name taken.
bool create_exclusively(int folder, const std::string& name, const std::string& content, std::string* error);

// Open the file at path for appending, creating it (mode 0644) where it does not exist, without
// ever blocking: a FIFO that nobody reads is refused. A new file is created without following a
// link or taking over a file that appeared meanwhile; an existing one in a shared folder must
// be this user's or the folder owner's. Returns the descriptor, or -1 with *error.
int open_for_appending(const std::string& path, std::string* error);

