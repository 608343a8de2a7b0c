// The program driver: one run, from the banner to the exit status.
#pragma once
#include <stdint.h>

// Run the program on its argument vector (element 0 is the program's path); returns the
// exit status. Handlers of actions that end the run exit from inside it.
uint8_t korvset_main(int argc, char** argv);
