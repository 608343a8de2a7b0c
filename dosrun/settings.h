// The machine a run gets and what the runner reports of it, filled once from dosrun's command
// line and read by the machine and its DOS; and that command line's options, named in one
// table that also gives the usage line and --help.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "dosrun/bios_clock.h"  // Timer
#include "dosrun/processor.h"
#include "dosrun/program_image.h"  // PSP_SEGMENT, MEMORY_TOP_SEGMENT

// What standard output is: a file, the console, or another character device.
enum class StdoutDevice { FILE, CONSOLE, NUL, PRN, AUX };

struct RunSettings {
    bool help = false;                     // dosrun --help: nothing runs
    std::string program;                   // the program's file on the host
    std::string program_path;              // as DOS names it, e.g. C:\KORVSET.EXE
    std::string command_tail;              // as DOS passes it, without the CR
    std::vector<std::string> environment;  // the DOS environment, NAME=value, in order
    bool console = false;                  // standard input and output are the console
    unsigned console_rows = 25;            // the screen rows the BIOS reports
    unsigned console_columns = 80;         // and its columns: 40 or 80
    // What AX=4400h reports for standard output: CONSOLE with console, or another character
    // device (the bytes still reach the runner's output).
    StdoutDevice stdout_device = StdoutDevice::FILE;
    // Start as a DOS may after another program: direction flag set, garbage in every register
    // and PSP field that DOS does not define.
    bool hostile_start = false;
    Processor processor = Processor::I386;
    bool bios_wait_refused = false;  // INT 15h AH=86h answers with carry, as some BIOSes do
    bool bios_wait_ignored = false;  // INT 15h AH=86h returns at once, the flags untouched
    unsigned bios_wait_short_tenths = 0;  // INT 15h AH=86h waits this many tenths of a percent short
    bool bios_wait_cli = false;      // INT 15h AH=86h returns with interrupts disabled
    uint32_t bios_ticks = 0;         // the BIOS tick count at start
    Timer timer = Timer::RUNNING;    // the timer's interrupt keeps the tick count, or not
    uint64_t ctrl_c_at_output = 0;   // > 0: Ctrl-C is typed during this output call (1 = first)
    // The memory DOS has free for the program, from its PSP on: up to 640 KiB.
    uint16_t free_paragraphs = MEMORY_TOP_SEGMENT - PSP_SEGMENT;
    std::string stats_path;          // "": no figures written
};

// Fill settings from the command line (options, PROGRAM, ARGs); false, with a message, when
// it is wrong.
bool parse_settings(int argc, char** argv, RunSettings* settings, std::string* error);
// What dosrun --help prints.
std::string help_text();
