// Running a built program from a test: starting it, and waiting for its end.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// How spawn_program starts a program: its standard handles, its current folder, and the
// changes to the test's environment that it gets, in order.
struct ProgramStart {
    int in = 0, out = 1, err = 2;  // -1: the child starts without that handle
    std::string folder;  // "" keeps the test's
    std::vector<std::string> unset;
    std::vector<std::pair<std::string, std::string>> set;  // NAME, VALUE, after the unsets
    // What only a copy of the test process (a fork) can give the child before it runs the
    // program: a user, limits, an alarm.
    uid_t user = 0;              // not 0 nor the tests' own: the run's user and group id
    rlim_t memory_kb = 0;        // not 0: a limit on its address space
    rlim_t file_kb = 0;          // not 0: a limit on every file it writes (ulimit -f)
    int umask = -1;              // not -1: the mask of the modes of the files it makes
    unsigned alarm_seconds = 0;  // not 0: SIGALRM ends it after that long, should it hang
};

// Starts argv[0] (a path) with argv as its arguments, with every other handle closed and
// SIGPIPE at its default; returns its pid, or -1 when it cannot be started. Unless start asks
// for a user, a limit or an alarm, the child is not a copy of the test process (no
// fork), so a start costs the same in a large process. A forked child that cannot enter the
// folder ends with status 126, one that cannot become the user with 125.
pid_t spawn_program(const std::vector<std::string>& argv, const ProgramStart& start);

// The child's last step after a fork: argv[0] with argv as its arguments, or exit status 127
// when it cannot be run.
[[noreturn]] void exec_argv(const std::vector<std::string>& argv);

// Waits for pid to end: its exit status, or 128 + the signal that ended it.
int wait_status(pid_t pid);
