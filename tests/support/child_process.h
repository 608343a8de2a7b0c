// Running a built program from a test: starting it, and waiting for its end.
#pragma once
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// How spawn_program starts a program: its standard handles, its current folder, and the
// changes to the test's environment that it gets, in order.
struct ProgramStart {
    int in = 0, out = 1, err = 2;
    std::string folder;  // "" keeps the test's
    std::vector<std::string> unset;
    std::vector<std::pair<std::string, std::string>> set;  // NAME, VALUE, after the unsets
};

// Starts argv[0] (a path) with argv as its arguments, with every other handle closed and
// SIGPIPE at its default; returns its pid, or -1 when it cannot be started. The child is not
// a copy of the test process (no fork), so a start costs the same in a large process.
pid_t spawn_program(const std::vector<std::string>& argv, const ProgramStart& start);

// The child's last step after a fork: argv[0] with argv as its arguments, or exit status 127
// when it cannot be run.
[[noreturn]] void exec_argv(const std::vector<std::string>& argv);

// Waits for pid to end: its exit status, or 128 + the signal that ended it.
int wait_status(pid_t pid);
