#include "support/test_files.h"

#include <stdlib.h>  // mkdtemp
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folders on the way are made as needed.
void write_file(const std::string& path, const std::string& text) {
    std::error_code ignored;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    std::ofstream(path, std::ios::binary) << text;
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

mode_t file_mode(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string make_temp_folder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : "";
}

void remove_folder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

namespace {

std::string other_users_bin;
void remove_other_users_bin() { remove_folder(other_users_bin); }

}  // namespace

std::string bin_dir_for_other_users() {
    static const std::string dir = [] {
        std::string folder = make_temp_folder("korvset-bin");
        if (folder.empty() || chmod(folder.c_str(), 0755) != 0) return std::string();
        other_users_bin = folder;
        std::atexit(remove_other_users_bin);
        const std::string bin = KORVSET_BIN_DIR;
        for (const char* name : {"korvset", "dosrun", "KORVSET.EXE", "korvane.uf2"}) {
            std::error_code ignored;
            if (std::filesystem::copy_file(bin + "/" + name, folder + "/" + name, ignored))
                chmod((folder + "/" + name).c_str(), 0755);
        }
        return folder;
    }();
    return dir;
}
