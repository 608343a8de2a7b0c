// Small file helpers shared by the tests.
#pragma once

#include <sys/types.h>

#include <string>

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);  // makes missing folders
bool file_exists(const std::string& path);
mode_t file_mode(const std::string& path);  // permission bits; 0 when the file is missing

// A new empty folder under $TMPDIR (or /tmp) whose name begins with prefix; "" on failure.
std::string make_temp_folder(const std::string& prefix);
// The folder and everything in it.
void remove_folder(const std::string& path);
