// The memory a DOS program starts in: environment block, PSP with the command tail, and the
// program image (MZ or .COM) loaded as DOS loads it. Pure memory work, no emulator.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

constexpr uint32_t MEMORY_SIZE = 0x100000;         // 1 MiB: all of real-mode memory
constexpr uint16_t ENVIRONMENT_SEGMENT = 0x0800;   // 32 KiB below the PSP: the most DOS allows
constexpr uint32_t ENVIRONMENT_MAX = 0x8000;
constexpr uint16_t PSP_SEGMENT = 0x1000;
constexpr uint16_t MEMORY_TOP_SEGMENT = 0xA000;    // 640 KiB of conventional memory
constexpr uint32_t COMMAND_TAIL_MAX = 126;         // characters between PSP:81h and the CR
constexpr uint32_t PARAGRAPH = 16;
constexpr uint32_t PSP_SIZE = 0x100;

constexpr uint32_t linear(uint16_t segment, uint16_t offset) { return uint32_t(segment) * 16 + offset; }

// What memory holds where nothing was put: a fixed pattern that no zeroed or written byte
// is likely to match, so that uncleared variables show and the stack's depth can be read.
inline uint8_t garbage_byte(uint32_t address) { return uint8_t((address * 2654435761u) >> 24 ^ 0xA5); }

// Where and how the loaded program starts, and where its image lies.
struct ProgramStart {
    uint16_t cs = 0, ip = 0, ss = 0, sp = 0;
    uint32_t image_begin = 0, image_end = 0;  // linear addresses of the load module
    uint16_t block_paragraphs = 0;            // the memory block DOS gives it, PSP included
};

// Whether a command tail can stand in the PSP as it is: at most 126 characters and no carriage
// return (DOS ends the tail at the first one). False, with a message, otherwise.
bool check_command_tail(const std::string& tail, std::string* error);

// The command tail DOS would hold for these arguments: each preceded by one blank, an
// argument holding a blank or tab (or an empty one) in double quotes. False, with a
// message, when it is longer than a tail can be or an argument holds a CR or a double quote.
bool build_command_tail(const std::vector<std::string>& args, std::string* tail, std::string* error);

// The environment block: NAME=value strings, an empty one, the word 0001h and the path
// of the program.
std::vector<uint8_t> build_environment(const std::vector<std::string>& variables,
                                       const std::string& program_path);

// Copy an MZ executable or a .COM image into memory behind the PSP at psp, as DOS does with
// all memory up to top free. False, with a message, when DOS would refuse to load it.
bool load_program(const std::vector<uint8_t>& file, uint16_t psp, uint16_t top,
                  std::vector<uint8_t>& memory, ProgramStart* start, std::string* error);

// The 256-byte PSP of a program whose memory block ends at top_segment.
void write_psp(std::vector<uint8_t>& memory, uint16_t psp, uint16_t top_segment,
               uint16_t environment_segment, const std::string& tail);
