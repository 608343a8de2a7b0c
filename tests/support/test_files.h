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

// The built programs (korvset, dosrun, KORVSET.EXE and the sample image) where a run as another
// user reaches them: a copy in a temporary folder of mode 0755, made on the first call and
// removed at exit, since the build folder may lie in a folder that other users cannot enter
// (a home folder of mode 0700). "" when no copy can be made.
std::string bin_dir_for_other_users();
