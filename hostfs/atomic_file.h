// Replacing a host run's file so that a reader sees the old text or the new one, never a part.
#pragma once
#include <string>

#include "hostfs/file_lock.h"

// Write content over the file at path (over its target when path is a symbolic link): a
// temporary file in the same folder, synced, then renamed. A new file gets mode 0600, a
// replaced one keeps its mode and, where allowed, its owner; a file without any write bit is
// refused, and so is one of another user in a shared folder. Under the file's lock the
// temporary file is ".NAME.tmp", so that a run killed midway leaves that one file, which the
// next run overwrites; without the lock, or where another user's file bears that name, its name
// is unique (so is a name too long for ".NAME.tmp" within the file system's limit, cut to fit).
// The temporary file is always new: no link is followed, no file reused. Under a lock the file
// is replaced only while lock.unchanged() (a path that now leads elsewhere is refused), through
// the folder locked. A write past a file-size limit fails
// (EFBIG) where the process ignores SIGXFSZ, as both programs do. On failure *error says what failed
// and why, the old file is untouched and no temporary file is left.
bool replace_file_atomically(const std::string& path, const std::string& content, const FileLock& lock,
                             std::string* error);

// The temporary file that replace_file_atomically writes under the lock, ".NAME.tmp" beside
// the file at target (a PathTarget's path).
std::string temporary_file_of(const std::string& target);
