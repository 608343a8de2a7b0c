#include "support/folder_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/test_files.h"

namespace {

// The folder and what lies in it (not below) to user, so that a run as user works in it.
void give_folder(const std::string& dir, unsigned user) {
    if (chown(dir.c_str(), user, user) != 0) return;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && lchown((dir + "/" + name).c_str(), user, user) != 0) break;
    }
    closedir(d);
}

}  // namespace

FolderResult run_in_folder(const FolderRun& run) {
    FolderResult r;
    std::string dir = make_temp_folder("korvset-run");
    if (dir.empty()) return r;
    write_file(dir + "/in", run.input);
    if (!run.state.empty()) write_file(dir + "/card.json", run.state);
    for (const auto& f : run.files) write_file(dir + "/" + f.first, f.second);
    if (run.prepare && !run.prepare(dir)) {
        remove_folder(dir);
        return r;
    }
    if (run.user != 0) give_folder(dir, run.user);
    pid_t pid = fork();
    if (pid == 0) {
        if (run.user != 0 && (setgroups(0, nullptr) != 0 || setgid(run.user) != 0 || setuid(run.user) != 0))
            _exit(125);
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(open("in", O_RDONLY), 0);
        dup2(open("out", O_WRONLY | O_CREAT, 0600), 1);
        dup2(open("err", O_WRONLY | O_CREAT, 0600), 2);
        unsetenv("BLASTER");
        unsetenv("ULTRASND");
        setenv("KORVSET_CARD", ("emulated:" + dir + "/card.json").c_str(), 1);
        if (run.trace) setenv("KORVSET_TRACE", (dir + "/trace").c_str(), 1);
        else unsetenv("KORVSET_TRACE");
        for (const auto& kv : run.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        exec_argv(run.argv);
    }
    r.status = wait_status(pid);
    r.out = read_file(dir + "/out");
    r.err = read_file(dir + "/err");
    r.trace = read_file(dir + "/trace");
    r.stats = read_file(dir + "/stats");
    r.state_exists = file_exists(dir + "/card.json");
    r.state = read_file(dir + "/card.json");
    remove_folder(dir);
    return r;
}
