// The two ends of running a built program from a test: the child's exec, the parent's wait.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// The child's last step: argv[0] (a path) with argv as its arguments, or exit status 127 when
// it cannot be run.
[[noreturn]] void exec_argv(const std::vector<std::string>& argv);

// Waits for pid to end: its exit status, or 128 + the signal that ended it.
int wait_status(pid_t pid);
