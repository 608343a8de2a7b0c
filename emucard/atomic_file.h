// Replacing a file so that a reader sees the old text or the new one, never a part.
#pragma once
#include <string>

// Write content over the file at path (over its target when path is a symbolic link):
// a temporary file in the same folder, synced, then renamed. A new file gets mode 0600, a
// replaced one keeps its mode and, where allowed, its owner. On failure *error says what
// failed and why, and the old file is untouched.
bool replace_file_atomically(const std::string& path, const std::string& content, std::string* error);

// Create the folders leading to path that do not exist yet (mode 0700).
bool make_parent_folders(const std::string& path, std::string* error);
