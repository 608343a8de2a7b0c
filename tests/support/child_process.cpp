#include "support/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& t : texts) pointers.push_back(&t[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// The test's environment with start's changes made.
std::vector<std::string> environment_for(const ProgramStart& start) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    auto remove = [&env](const std::string& name) {
        for (size_t i = env.size(); i-- > 0;)
            if (env[i].compare(0, name.size() + 1, name + "=") == 0) env.erase(env.begin() + (long)i);
    };
    for (const std::string& name : start.unset) remove(name);
    for (const auto& kv : start.set) {
        remove(kv.first);
        env.push_back(kv.first + "=" + kv.second);
    }
    return env;
}

bool needs_fork(const ProgramStart& start) {
    return start.user != 0 || start.memory_kb != 0 || start.file_kb != 0 || start.alarm_seconds != 0 ||
           start.umask >= 0;
}

// The child made as a copy: everything it runs with is made before the fork.
pid_t fork_program(std::vector<char*>& arg_pointers, std::vector<char*>& env_pointers, const ProgramStart& start) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    const int handles[] = {start.in, start.out, start.err};
    for (int number = 0; number < 3; ++number) {
        if (handles[number] < 0) close(number);
        else dup2(handles[number], number);
    }
    closefrom(3);
    if (!start.folder.empty() && chdir(start.folder.c_str()) != 0) _exit(126);
    if (start.user != 0 && start.user != geteuid() && (setgid(start.user) != 0 || setuid(start.user) != 0)) _exit(125);
    if (start.umask >= 0) umask(mode_t(start.umask));
    if (start.memory_kb != 0) {
        struct rlimit limit = {start.memory_kb * 1024, start.memory_kb * 1024};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (start.file_kb != 0) {
        struct rlimit limit = {start.file_kb * 1024, start.file_kb * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    signal(SIGPIPE, SIG_DFL);
    if (start.alarm_seconds != 0) alarm(start.alarm_seconds);  // a pending alarm outlives the exec
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
}

}  // namespace

pid_t spawn_program(const std::vector<std::string>& argv, const ProgramStart& start) {
    std::vector<std::string> args = argv, env = environment_for(start);
    std::vector<char*> arg_pointers = pointers_to(args), env_pointers = pointers_to(env);
    if (needs_fork(start)) return fork_program(arg_pointers, env_pointers, start);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    const int handles[] = {start.in, start.out, start.err};
    for (int number = 0; number < 3; ++number) {
        if (handles[number] < 0) posix_spawn_file_actions_addclose(&actions, number);
        else posix_spawn_file_actions_adddup2(&actions, handles[number], number);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!start.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.folder.c_str());
    // An ignored signal stays ignored across exec: the program decides for itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, arg_pointers[0], &actions, &attributes, arg_pointers.data(), env_pointers.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

void exec_argv(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::vector<char*> pointers = pointers_to(args);
    execv(pointers[0], pointers.data());
    _exit(127);
}

int wait_status(pid_t pid) {
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}
