// dosrun --batch FILE: many runs in one process, each as a separate dosrun would make it, so
// that a table of cases pays the runner's start-up once.
//
// FILE holds one run a line: fields separated by tabs, each KEY=VALUE, where a value writes a
// backslash, a tab and a line feed as \\, \t and \n:
//   dir=PATH      the run's current folder
//   in=PATH       standard input (default /dev/null)
//   out=PATH      standard output, created or emptied
//   err=PATH      standard error; the same PATH as out puts both streams into one file
//   status=PATH   the exit status is written here, as a number and a line feed
//   env=NAME=VAL  set in the runner's environment for this run only (KORVSET_CARD, ...)
//   unset=NAME    removed from it for this run only
//   arg=WORD      the run's command-line words after "dosrun", in order
// Each run's standard streams, folder and environment are put back before the next. The
// batch ends with 0, or with 255 and a line on standard error when FILE cannot be read.
#pragma once

typedef int (*RunFn)(int argc, char** argv);

int run_batch(const char* path, RunFn run);
