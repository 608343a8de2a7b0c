// What the DOS programs do about the machine they find: KORVSET.EXE runs on every processor,
// KORVS386.EXE (the 386 build) refuses those below the 386; a BIOS that refuses INT 15h AH=86h;
// and the runner's stand-ins for those machines.

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/folder_run.h"
#include "support/test_files.h"
#include "support/uf2_builder.h"

namespace {

using namespace std::string_literals;
using DosRun = FolderResult;

// dosrun OPTIONS PROGRAM ARGS in a fresh folder, on a factory card; program is a path, or a
// .COM image written into the folder as TEST.COM when it starts with "com:".
DosRun run_dos(const std::vector<std::string>& options, const std::string& program,
               const std::vector<std::string>& args = {}) {
    FolderRun run;
    std::string path = program;
    if (program.rfind("com:", 0) == 0) {
        run.files = {{"TEST.COM", program.substr(4)}};
        path = "TEST.COM";
    }
    run.argv = {std::string(KORVSET_BIN_DIR) + "/dosrun", "--stats", "stats"};
    run.argv.insert(run.argv.end(), options.begin(), options.end());
    run.argv.push_back(path);
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    return run_in_folder(run);
}

const std::string kExe = std::string(KORVSET_BIN_DIR) + "/KORVSET.EXE";
const std::string kExe386 = std::string(KORVSET_BIN_DIR) + "/KORVS386.EXE";

// The programs as the runs of this file start them: the every-PC program as an 8086, and the
// 386 build.
const struct {
    const char* name;
    const std::string* exe;
    std::vector<std::string> cpu_options;
} kPrograms[] = {{"KORVSET.EXE on an 8086", &kExe, {"--cpu", "8086"}}, {"KORVS386.EXE", &kExe386, {}}};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A macro, not a function: GTEST_SKIP returns from the function it stands in, and the test
// has to end there.
#define SKIP_WITHOUT_DOS_BUILD() \
    if (!KORVSET_DOS_BUILD) GTEST_SKIP() << "the DOS build is off"
#define SKIP_WITHOUT_DOS386_BUILD() \
    if (!KORVSET_DOS386_BUILD) GTEST_SKIP() << "the 386 build is off"

// The 386 build is made only where g++ compiles for 16-bit real mode.
bool built(const std::string& exe) { return &exe != &kExe386 || KORVSET_DOS386_BUILD; }

// ---------------------------------------------------------------------------------------
// The processor

// PUSHF after a POPF of the flags with bits 12-15 changed; the exit status is the high byte
// that PUSHF stored.
std::string try_flags(const std::string& change) {
    return std::string("com:") + "\x9C\x58" + change + "\x50\x9D\x9C\x58\x88\xE0\xB4\x4C\xCD\x21";
}

TEST(DosrunProcessor, PushfStoresFlagBits12To15AsEachProcessor) {
    const std::string set_bits = try_flags(std::string("\x0D\x00\x70", 3));    // or ax,7000h
    const std::string clear_bits = try_flags(std::string("\x25\xFF\x0F", 3));  // and ax,0FFFh
    const struct {
        const char* cpu;
        const std::string* program;
        int high_byte;  // IF (bit 9) is set in all of them
    } cases[] = {
        {"8086", &set_bits, 0xF2},  {"8086", &clear_bits, 0xF2},  // always set
        {"286", &set_bits, 0x02},   {"286", &clear_bits, 0x02},   // always clear
        {"386", &set_bits, 0x72},   {"386", &clear_bits, 0x02},   // IOPL and NT as written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cpu) + (c.program == &set_bits ? " set" : " clear"));
        EXPECT_EQ(c.high_byte, run_dos({"--cpu", c.cpu}, *c.program).status);
    }
}

// PUSH SP, short and long form, then POP AX: the status is SP less AX, 2 where the processor
// stored SP as it was after the push (an 8086), 0 where it stored it as it was before.
TEST(DosrunProcessor, PushSpStoresSpAfterThePushOnlyOnAn8086) {
    const std::string then = "\x58\x89\xE3\x29\xC3\x88\xD8\xB4\x4C\xCD\x21"s;  // pop ax; bx=sp-ax; exit bl
    for (const std::string& push : {"\x54"s, "\xFF\xF4"s}) {
        for (const char* cpu : {"8086", "286", "386"}) {
            SCOPED_TRACE(std::string(cpu) + (push.size() == 1 ? ", short form" : ", long form"));
            EXPECT_EQ(std::string(cpu) == "8086" ? 2 : 0, run_dos({"--cpu", cpu}, "com:" + push + then).status);
        }
    }
}

TEST(DosrunProcessor, UnknownProcessorIsRefused) {
    DosRun r = run_dos({"--cpu", "486"}, try_flags(""));
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("dosrun: --cpu takes 8086, 286 or 386, not 486\n", r.err);
}

// One instruction that came after the 8086 in a .COM image of its own, behind the set-up
// it needs to run harmlessly where it exists: refused with its address and bytes on the
// processors before the one that brought it, run where it exists.
struct StrayCase {
    const char* name;
    std::string setup;  // runs first, on every processor
    std::string stray;
    const char* first_cpu;  // the first of 8086, 286, 386 that has it
    const char* why;        // in the refusal, after the bytes and the address
};

const StrayCase kStrays[] = {
    {"two-byte opcode", "", "\x0F\xB6\xC0"s, "386", "two-byte opcode, 386 and later"},  // movzx ax,al
    {"the 286's own two-byte opcode", "", "\x0F\x01\xE0"s, "286", "two-byte opcode, 386 and later"},  // smsw ax
    {"operand-size prefix", "", "\x66\x40"s, "386", "operand-size prefix, 386 and later"},  // inc eax
    {"address-size prefix", "", "\x67\x8D\x00"s, "386", "address-size prefix, 386 and later"},  // lea ax,[eax]
    {"operand size behind a segment prefix", "", "\x26\x66\x40"s, "386", "operand-size prefix, 386 and later"},
    {"FS prefix", "", "\x64\x8A\x07"s, "386", "FS prefix, 386 and later"},
    {"GS prefix", "", "\x65\x8A\x07"s, "386", "GS prefix, 386 and later"},
    {"move to FS", "", "\x8E\xE0"s, "386", "MOV with FS or GS, 386 and later"},
    {"move from GS", "", "\x8C\xE8"s, "386", "MOV with FS or GS, 386 and later"},
    {"PUSHA", "", "\x60"s, "286", "PUSHA, 186 and later"},
    {"POPA", "", "\x61"s, "286", "POPA, 186 and later"},
    {"BOUND", "\x31\xC0\xEB\x04\x00\x00\xFF\x7F"s, "\x62\x06\x04\x01"s, "286",  // AX within 0..7FFFh
     "BOUND, 186 and later"},
    {"PUSH a word", "", "\x68\x34\x12"s, "286", "PUSH immediate, 186 and later"},
    {"PUSH a byte", "", "\x6A\x05"s, "286", "PUSH immediate, 186 and later"},
    {"IMUL by a word", "", "\x69\xC0\x03\x00"s, "286", "IMUL immediate, 186 and later"},
    {"IMUL by a byte", "", "\x6B\xC0\x03"s, "286", "IMUL immediate, 186 and later"},
    {"INSB", "\xBA\x00\x03\xBF\x00\x02"s, "\x6C"s, "286", "INS or OUTS, 186 and later"},
    {"OUTSW", "\xBA\x00\x03"s, "\x6F"s, "286", "INS or OUTS, 186 and later"},
    {"shift by an immediate", "", "\xC1\xE0\x03"s, "286", "shift or rotate by an immediate, 186 and later"},
    {"rotate a byte by an immediate", "", "\xC0\xC0\x03"s, "286", "shift or rotate by an immediate, 186 and later"},
    {"ENTER", "", "\xC8\x04\x00\x00"s, "286", "ENTER, 186 and later"},
    {"LEAVE", "\x89\xE5"s, "\xC9"s, "286", "LEAVE, 186 and later"},
    {"shift by one", "", "\xD1\xE0"s, "8086", ""},
    // A second form of each first and last byte of a range, and the bytes on either side of
    // the ranges that an 8086 has.
    {"two-byte IMUL", "", "\x0F\xAF\xC0"s, "386", "two-byte opcode, 386 and later"},  // imul ax,ax
    {"FS prefix on a register move", "", "\x64\x89\xC0"s, "386", "FS prefix, 386 and later"},
    {"GS prefix on a register move", "", "\x65\x89\xC0"s, "386", "GS prefix, 386 and later"},
    {"operand-size prefix on a NOP", "", "\x66\x90"s, "386", "operand-size prefix, 386 and later"},
    {"address-size prefix on a NOP", "", "\x67\x90"s, "386", "address-size prefix, 386 and later"},
    {"PUSHA behind a segment prefix", "", "\x2E\x60"s, "286", "PUSHA, 186 and later"},
    {"POPA behind a segment prefix", "", "\x2E\x61"s, "286", "POPA, 186 and later"},
    {"BOUND of BX", "\x31\xDB\xEB\x04\x00\x00\xFF\x7F"s, "\x62\x1E\x04\x01"s, "286", "BOUND, 186 and later"},
    {"PUSH a word behind a segment prefix", "", "\x2E\x68\x01\x00"s, "286", "PUSH immediate, 186 and later"},
    {"PUSH a byte behind a segment prefix", "", "\x2E\x6A\xFF"s, "286", "PUSH immediate, 186 and later"},
    {"IMUL of BX by a word", "", "\x69\xDB\x02\x00"s, "286", "IMUL immediate, 186 and later"},
    {"IMUL of BX by a byte", "", "\x6B\xDB\x02"s, "286", "IMUL immediate, 186 and later"},
    {"REP INSB", "\xBA\x00\x03\xBF\x00\x02\x31\xC9"s, "\xF3\x6C"s, "286", "INS or OUTS, 186 and later"},
    {"REP OUTSW", "\xBA\x00\x03\x31\xC9"s, "\xF3\x6F"s, "286", "INS or OUTS, 186 and later"},
    {"shift a byte right by an immediate", "", "\xC0\xE8\x02"s, "286", "shift or rotate by an immediate, 186 and later"},
    {"rotate a word by an immediate", "", "\xC1\xC8\x03"s, "286", "shift or rotate by an immediate, 186 and later"},
    {"ENTER a level", "", "\xC8\x02\x00\x01"s, "286", "ENTER, 186 and later"},
    {"LEAVE behind a segment prefix", "\x89\xE5"s, "\x2E\xC9"s, "286", "LEAVE, 186 and later"},
    {"PUSH CS", "", "\x0E"s, "8086", ""},
    {"ADC of a byte", "", "\x10\xC0"s, "8086", ""},
    {"POP DI", "", "\x5F"s, "8086", ""},
    {"JO", "", "\x70\x00"s, "8086", ""},
    {"MOV of a word immediate", "", "\xBF\x00\x00"s, "8086", ""},
    {"MOV to a word of memory", "", "\xC7\x06\x00\x40\x00\x00"s, "8086", ""},
};

std::string hex_bytes(const std::string& bytes) {
    std::string out;
    char hex[4];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, out.empty() ? "%02X" : " %02X", b);
        out += hex;
    }
    return out;
}

TEST(DosrunProcessor, EachInstructionALaterProcessorBroughtIsRefusedBeforeIt) {
    const char* const cpus[] = {"8086", "286", "386"};
    for (const StrayCase& c : kStrays) {
        bool has_it = false;
        for (const char* cpu : cpus) {
            has_it = has_it || std::string(cpu) == c.first_cpu;
            SCOPED_TRACE(std::string(c.name) + " on the " + cpu);
            DosRun r = run_dos({"--cpu", cpu}, "com:" + c.setup + c.stray + "\xB8\x00\x4C\xCD\x21"s);
            if (has_it) {
                EXPECT_EQ(0, r.status) << r.err;
                EXPECT_EQ("", r.err);
                continue;
            }
            char at[16];
            std::snprintf(at, sizeof at, "1000:%04zX", 0x100 + c.setup.size());
            EXPECT_EQ(255, r.status);
            EXPECT_EQ(std::string("dosrun: the ") + cpu + " lacks the instruction " + hex_bytes(c.stray) + " at " + at +
                          " (" + c.why + ")\n",
                      r.err);
        }
    }
}

// A shift or rotate by CL as each processor does it, one bit at a time: an 8086 by all of CL,
// the 186 and later by its low five bits.
uint16_t shifted(uint8_t operation, unsigned width, uint16_t value, unsigned count, bool* carry) {
    const uint16_t top = uint16_t(1u << (width - 1));
    const uint16_t mask = uint16_t((1u << width) - 1);
    for (unsigned i = 0; i < count; ++i) {
        bool low = value & 1, high = value & top;
        switch (operation) {
        case 0: value = uint16_t((value << 1 | high) & mask), *carry = high; break;               // ROL
        case 1: value = uint16_t(value >> 1 | (low ? top : 0)), *carry = low; break;              // ROR
        case 2: value = uint16_t((value << 1 | *carry) & mask), *carry = high; break;             // RCL
        case 3: value = uint16_t(value >> 1 | (*carry ? top : 0)), *carry = low; break;           // RCR
        case 4: value = uint16_t(value << 1 & mask), *carry = high; break;                        // SHL
        case 5: value = uint16_t(value >> 1), *carry = low; break;                                // SHR
        default: value = uint16_t(value >> 1 | (high ? top : 0)), *carry = low; break;            // SAR
        }
    }
    return value;
}

TEST(DosrunProcessor, An8086ShiftsByAllOfClAndLaterProcessorsByItsLowFiveBits) {
    const uint8_t kOperations[] = {0, 1, 2, 3, 4, 5, 7};
    const unsigned kCounts[] = {1, 17, 31, 32, 33, 41, 48, 255};
    struct Row {
        uint8_t operation;
        unsigned width, count;
        uint16_t value;
    };
    std::vector<Row> rows;
    for (uint8_t operation : kOperations)
        for (unsigned width : {8u, 16u})
            for (unsigned count : kCounts) rows.push_back({operation, width, count, uint16_t(width == 8 ? 0x81 : 0x8421)});
    // Each row: set CL, AX and the carry, shift, keep AX, CL and the flags' low byte; then
    // write them all out.
    std::string program;
    const uint16_t kResults = 0x4000;  // past the program
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        uint16_t at = uint16_t(kResults + 4 * i);
        auto word = [](uint16_t w) { return std::string{char(w & 0xFF), char(w >> 8)}; };
        program += "\xB1"s + char(row.count) + "\xB8"s + word(row.value) + "\xF9"s;  // mov cl; mov ax; stc
        program += (row.width == 8 ? "\xD2"s : "\xD3"s) + char(0xC0 | row.operation << 3);
        program += "\x9C\xA3"s + word(at) + "\x88\x0E"s + word(uint16_t(at + 2)) + "\x58\xA2"s + word(uint16_t(at + 3));
    }
    program += "\xB4\x40\xBB\x01\x00\xB9"s + std::string{char((4 * rows.size()) & 0xFF), char((4 * rows.size()) >> 8)} +
               "\xBA"s + std::string{char(kResults & 0xFF), char(kResults >> 8)} + "\xCD\x21\xB8\x00\x4C\xCD\x21"s;
    for (const char* cpu : {"8086", "286", "386"}) {
        SCOPED_TRACE(cpu);
        DosRun r = run_dos({"--cpu", cpu}, "com:" + program);
        ASSERT_EQ(0, r.status) << r.err;
        ASSERT_EQ(4 * rows.size(), r.out.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE("operation " + std::to_string(row.operation) + ", " + std::to_string(row.width) +
                         " bits, by " + std::to_string(row.count));
            bool carry = true;
            unsigned count = std::string(cpu) == "8086" ? row.count : row.count & 31;
            uint16_t value = shifted(row.operation, row.width, row.value, count, &carry);
            const unsigned char* out = reinterpret_cast<const unsigned char*>(r.out.data()) + 4 * i;
            uint16_t mask = uint16_t(row.width == 8 ? 0xFF : 0xFFFF);
            EXPECT_EQ(value, (out[0] | out[1] << 8) & mask) << "the result";
            EXPECT_EQ(row.count, out[2]) << "CL";
            EXPECT_EQ(carry, bool(out[3] & 1)) << "the carry";
        }
    }
}

// CL both the count and the operand: no count the 386 takes does what an 8086 does with 40.
TEST(DosrunProcessor, AShiftOfClByClOf32OrMoreIsBeyondTheRunnerOnAn8086) {
    const std::string program = "com:\xB1\x28\xD2\xC1\xB8\x00\x4C\xCD\x21"s;  // mov cl,40; rol cl,cl; exit
    DosRun on_8086 = run_dos({"--cpu", "8086"}, program);
    EXPECT_EQ(255, on_8086.status);
    EXPECT_EQ("dosrun: a shift or rotate of CL or CX by CL of 32 or more, as an 8086 does it, at 1000:0102 is beyond "
              "the runner\n",
              on_8086.err);
    EXPECT_EQ(0, run_dos({"--cpu", "286"}, program).status);
}

// Each program on each processor: KORVSET.EXE runs on all three; KORVS386.EXE, below the 386,
// gives the one message on standard error, nothing on standard output, status 1 and not one
// port access.
struct ProcessorCase {
    const std::string* exe;
    const char* cpu;
    int status;
    const char* err;  // the whole of standard error
    bool runs;        // the banner on standard output, the card detected through its ports
};

const ProcessorCase kProcessors[] = {
    {&kExe386, "8086", 1, "ERROR: korvset needs an 80386 or later processor.\r\n", false},
    {&kExe386, "286", 1, "ERROR: korvset needs an 80386 or later processor.\r\n", false},
    {&kExe386, "386", 0, "", true},
    {&kExe, "8086", 0, "", true},
    {&kExe, "286", 0, "", true},
    {&kExe, "386", 0, "", true},
};

class KorvsetProcessorTable : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(KorvsetProcessorTable, RunsOrRefusesBeforeTouchingAPort) {
    SKIP_WITHOUT_DOS_BUILD();
    const ProcessorCase& c = GetParam();
    if (!built(*c.exe)) GTEST_SKIP() << "the 386 build is off";
    DosRun r = run_dos({"--cpu", c.cpu}, *c.exe, {"/mode", "sb"});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    if (c.runs) {
        EXPECT_EQ(0u, r.out.find("Korvset v")) << r.out;
        EXPECT_NE(std::string::npos, r.trace.find("out8 1d0 cc\nout8 1d0 00\nin8 1d2 dd\n")) << r.trace;
        EXPECT_EQ(std::string::npos, r.stats.find("port_accesses 0\n")) << r.stats;
    } else {
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", r.trace);
        EXPECT_NE(std::string::npos, r.stats.find("port_accesses 0\n")) << r.stats;
    }
}

INSTANTIATE_TEST_SUITE_P(, KorvsetProcessorTable, ::testing::ValuesIn(kProcessors),
                         [](const ::testing::TestParamInfo<ProcessorCase>& info) {
                             return std::string(info.param.exe == &kExe ? "every_pc_" : "build386_") + "cpu_" +
                                    info.param.cpu;
                         });

TEST(KorvsetProcessor, A386RunsTheProgram) {
    SKIP_WITHOUT_DOS386_BUILD();
    for (std::vector<std::string> options : {std::vector<std::string>{"--cpu", "386"}, std::vector<std::string>{}}) {
        DosRun r = run_dos(options, kExe386);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(0u, r.out.find("Korvset v")) << r.out;
        EXPECT_NE("", r.trace);
    }
}

// The flags as the program's code finds them after the start-up's processor check: as the
// runner started it (bits 12 to 14 clear, interrupts on), the trial values of the check put
// back, and the direction flag cleared even when it came set.
TEST(StartUp, FlagsAfterTheProcessorCheckAreAsTheyCameButTheDirection) {
    SKIP_WITHOUT_DOS386_BUILD();
    const std::string probe = std::string(KORVSET_BIN_DIR) + "/tests/dosplat/PROBE.EXE";
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {{"as DOS starts it", {}}, {"the direction flag set", {"--hostile-start"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DosRun r = run_dos(c.options, probe, {"/flags"});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("flags: 200\r\n", r.out);
    }
}

// ---------------------------------------------------------------------------------------
// Memory

// The header asks DOS for one block that holds the image, .bss and the stack, the stack at its
// end (SS:SP, SS counted from the load segment, 16 paragraphs past the PSP), and no more: the program runs in exactly that much free memory, writing nothing outside
// it, and DOS refuses to load it with a paragraph less.
TEST(KorvsetMemory, RunsInTheBlockItsHeaderAsksForAndIsRefusedBelowIt) {
    SKIP_WITHOUT_DOS_BUILD();
    const std::string exe = read_file(kExe);
    ASSERT_GE(exe.size(), 32u);
    auto word = [&](size_t at) { return unsigned(uint8_t(exe[at])) | unsigned(uint8_t(exe[at + 1])) << 8; };
    const unsigned load_paragraphs = unsigned(exe.size() - word(8) * 16 + 15) / 16;
    const unsigned block = 16 + load_paragraphs + word(10);
    EXPECT_EQ(word(10), word(12)) << "the least and the most it asks for";
    EXPECT_EQ(block * 16 % 0x10000, ((16 + word(14)) % 0x10000 * 16 + word(16)) % 0x10000) << "SS:SP at the block's end";
    EXPECT_LT(block, 0x1000u) << "a whole 64 KiB";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"/??"}, std::vector<std::string>{"/mode", "sb", "/save"}}) {
        SCOPED_TRACE(args.empty() ? "a plain run" : args[0]);
        DosRun r = run_dos({"--free-memory", std::to_string(block)}, kExe, args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("dosrun:")) << r.err;
    }
    DosRun below = run_dos({"--free-memory", std::to_string(block - 1)}, kExe);
    EXPECT_EQ(255, below.status);
    EXPECT_EQ("dosrun: " + kExe + ": it needs " + std::to_string(block * 16) + " bytes of memory, more than DOS has free\n",
              below.err);
    EXPECT_EQ("", below.trace) << "the card touched";
}

// With less than 64 KiB free a .COM program's stack starts at the end of what is free; a
// program that does not fit is refused.
TEST(DosrunMemory, ComProgramGetsItsStackAtTheEndOfTheFreeMemory) {
    const std::string two_pushes = "com:\x50\x50\xB8\x00\x4C\xCD\x21"s;  // push ax, twice; exit with 0
    const struct {
        const char* paragraphs;
        int status;
        std::string err;
    } cases[] = {
        {"16", 255, "dosrun: TEST.COM: it needs 265 bytes of memory, more than DOS has free\n"},
        {"17", 0, ""},
        {"4095", 0, ""},
        {"4096", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paragraphs);
        DosRun r = run_dos({"--free-memory", c.paragraphs}, two_pushes);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.err, r.err);
    }
}

TEST(DosrunMemory, FreeMemoryOutOfRangeIsRefused) {
    for (const char* paragraphs : {"15", "36865", "x"}) {
        DosRun r = run_dos({"--free-memory", paragraphs}, try_flags(""));
        EXPECT_EQ(255, r.status);
        EXPECT_EQ(std::string("dosrun: --free-memory takes a count of paragraphs from 16 to 36864, not ") + paragraphs + "\n",
                  r.err);
    }
}

// ---------------------------------------------------------------------------------------
// Delays on a BIOS that refuses INT 15h AH=86h

// The trace split into its delay lines and the rest.
void split_delays(const std::string& trace, std::vector<std::string>* delays, std::string* rest) {
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("delay ", 0) == 0) delays->push_back(line);
        else *rest += line + "\n";
    }
}

std::vector<std::string> delay_lines(const std::string& trace) {
    std::vector<std::string> delays;
    std::string rest;
    split_delays(trace, &delays, &rest);
    return delays;
}

std::string without_delays(const std::string& trace) {
    std::vector<std::string> delays;
    std::string rest;
    split_delays(trace, &delays, &rest);
    return rest;
}

// The delay lines of a trace as numbers.
std::vector<unsigned> delay_lengths(const std::string& trace) {
    std::vector<unsigned> lengths;
    for (const std::string& line : delay_lines(trace)) lengths.push_back(unsigned(std::stoul(line.substr(6))));
    return lengths;
}

// The program's pauses on each BIOS behaviour with each state of the timer, the table of them:
// a mode change with a save (three pauses of 100 ms), and a firmware update of protocol 1,
// whose pause after the first block (5 s, 91 ticks) must last the card's whole busy time, or
// the card drops the next block and the update fails.
struct PauseLoad {
    const char* name;
    std::vector<std::string> args;
    std::string state;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<unsigned> asked;  // the pauses' lengths in milliseconds
};

const PauseLoad kPauseLoads[] = {
    {"mode change", {"/mode", "sb", "/save"}, "", {}, {100, 100, 100}},
    {"protocol 1 update", {"/flash", "FW.UF2"}, R"({"protocol": 1})", {{"FW.UF2", uf2_file(uf2_image(4))}},
     {100, 5000, 25, 25, 25}},
};

// What a row expects of each pause against the length asked (as the exact BIOS wait gives it).
enum class PauseKept {
    EXACT,        // the length asked, to the millisecond
    AT_LEAST,     // at least that and at most 1 % and 3 ms more
    FIRST_TWICE,  // the first as AT_LEAST but up to a 200 ms piece of the BIOS's longer, the rest AT_LEAST
    BIOS_ONLY,    // the timer stopped: the BIOS alone, short as it is; the first longer by the stop's finding
    DROPPED,      // the first pause ends when the timer is found stopped (within 1 s), none after it waits
};

struct PauseRow {
    const char* bios;
    const char* timer;
    std::vector<std::string> options;
    PauseKept kept;
    double short_by = 0;  // BIOS_ONLY: how much short the BIOS's wait is
};

const PauseRow kPauseRows[] = {
    {"waits", "running", {}, PauseKept::EXACT},
    {"waits, returning with interrupts off", "running", {"--bios-wait-cli"}, PauseKept::EXACT},
    {"runs 2.1 % short", "running", {"--bios-wait-short", "2.1"}, PauseKept::EXACT},
    {"runs 5 % short", "running", {"--bios-wait-short", "5"}, PauseKept::EXACT},
    {"runs 2.1 % short, midnight within the first pause", "running",
     {"--bios-wait-short", "2.1", "--bios-ticks", "0x1800AF"}, PauseKept::EXACT},
    {"refuses", "running", {"--no-bios-wait"}, PauseKept::AT_LEAST},
    {"refuses, midnight within the first pause", "running", {"--no-bios-wait", "--bios-ticks", "0x1800AF"},
     PauseKept::AT_LEAST},
    {"refuses, returning with interrupts off", "running", {"--no-bios-wait", "--bios-wait-cli"}, PauseKept::AT_LEAST},
    {"ignores", "running", {"--bios-wait-ignored"}, PauseKept::AT_LEAST},
    {"waits", "masked", {"--timer", "masked"}, PauseKept::FIRST_TWICE},
    {"runs 2.1 % short", "masked", {"--timer", "masked", "--bios-wait-short", "2.1"}, PauseKept::FIRST_TWICE},
    {"refuses", "masked", {"--timer", "masked", "--no-bios-wait"}, PauseKept::AT_LEAST},
    {"ignores, returning with interrupts off", "masked", {"--timer", "masked", "--bios-wait-ignored", "--bios-wait-cli"},
     PauseKept::AT_LEAST},
    {"waits", "stopped", {"--timer", "stopped"}, PauseKept::BIOS_ONLY},
    {"runs 2.1 % short", "stopped", {"--timer", "stopped", "--bios-wait-short", "2.1"}, PauseKept::BIOS_ONLY, 0.021},
    {"refuses", "stopped", {"--timer", "stopped", "--no-bios-wait"}, PauseKept::DROPPED},
    {"ignores", "stopped", {"--timer", "stopped", "--bios-wait-ignored"}, PauseKept::DROPPED},
};

DosRun run_pause_load(const std::vector<std::string>& options, const std::string& exe, const PauseLoad& load) {
    FolderRun run;
    run.argv = {std::string(KORVSET_BIN_DIR) + "/dosrun"};
    run.argv.insert(run.argv.end(), options.begin(), options.end());
    run.argv.push_back(exe);
    run.argv.insert(run.argv.end(), load.args.begin(), load.args.end());
    run.state = load.state;
    run.files = load.files;
    return run_in_folder(run);
}

void check_pauses(const std::vector<unsigned>& asked, const std::vector<unsigned>& told, const PauseRow& row) {
    if (row.kept == PauseKept::DROPPED) {
        ASSERT_EQ(1u, told.size()) << "no pause after the one that found the timer stopped";
        EXPECT_LT(told[0], 1000u);
        return;
    }
    ASSERT_EQ(asked.size(), told.size());
    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE("pause " + std::to_string(i + 1) + " of " + std::to_string(asked[i]) + " ms");
        unsigned most = asked[i] + asked[i] / 100 + 3;
        switch (row.kept) {
        case PauseKept::EXACT: EXPECT_EQ(asked[i], told[i]); break;
        case PauseKept::AT_LEAST:
            EXPECT_GE(told[i], asked[i]);
            EXPECT_LE(told[i], most);
            break;
        case PauseKept::FIRST_TWICE:
            EXPECT_GE(told[i], asked[i]);
            EXPECT_LE(told[i], most + (i == 0 ? std::min(asked[i], 200u) : 0u));
            break;
        case PauseKept::BIOS_ONLY:
            EXPECT_GE(told[i], unsigned(asked[i] * (1 - row.short_by)));
            EXPECT_LE(told[i], most + (i == 0 ? 1000u : 10u)) << "the stop found within a second";
            break;
        case PauseKept::DROPPED: break;
        }
    }
}

void check_pause_table(const PauseLoad& load) {
    for (const auto& program : kPrograms) {
        if (!built(*program.exe)) continue;
        DosRun served = run_pause_load(program.cpu_options, *program.exe, load);
        ASSERT_EQ(0, served.status) << served.err;
        const std::vector<unsigned>& asked = load.asked;
        ASSERT_EQ(asked, delay_lengths(served.trace)) << "the exact BIOS wait";
        for (const auto& row : kPauseRows) {
            bool pauses_fall_short = row.kept == PauseKept::DROPPED || row.short_by > 0;
            if (pauses_fall_short && !load.state.empty()) continue;  // an update needs its whole pauses
            SCOPED_TRACE(std::string(program.name) + ": a BIOS that " + row.bios + ", the timer " + row.timer);
            DosRun r = run_pause_load(joined(program.cpu_options, row.options), *program.exe, load);
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ(served.out, r.out);
            EXPECT_EQ(without_delays(served.trace), without_delays(r.trace)) << "the same port accesses";
            check_pauses(asked, delay_lengths(r.trace), row);
        }
    }
}

TEST(KorvsetPauses, ModeChangeOnEachBiosAndTimer) {
    SKIP_WITHOUT_DOS_BUILD();
    check_pause_table(kPauseLoads[0]);
}

TEST(KorvsetPauses, ProtocolOneUpdateOnEachBiosAndTimer) {
    SKIP_WITHOUT_DOS_BUILD();
    check_pause_table(kPauseLoads[1]);
}

// The runner's timer chip: counter 0 latched and read as the program reads it, counting down
// by two (mode 3) 1.19 counts a microsecond, and a microsecond each instruction: 60 of them
// between the two latches (a loop of 50 LOOPs, and the code around it, the time of a block of
// code passing as it starts), 71 counts; any other use of the chip fails the run.
std::string com_reading_counter(const std::string& then) {
    const std::string latch_and_read = "\xB0\x00\xE6\x43\xE4\x40\x88\xC4\xE4\x40\x86\xC4"s;
    const std::string fifty_loops = "\xB9\x32\x00\xE2\xFE"s;  // mov cx,50; loop $
    return "com:" + latch_and_read + "\x89\xC3"s + fifty_loops + latch_and_read + then + "\xB4\x4C\xCD\x21"s;
}

TEST(DosrunTimerChip, CounterZeroIsReadByLatchAndOtherUsesFailTheRun) {
    const std::string difference = "\x29\xC3\x88\xD8"s;  // sub bx,ax; mov al,bl: the status
    EXPECT_EQ(142, run_dos({}, com_reading_counter(difference)).status);
    EXPECT_EQ(0, run_dos({"--timer", "stopped"}, com_reading_counter(difference)).status);
    const struct {
        std::string code;
        const char* error;
    } refusals[] = {
        {"\xB0\x36\xE6\x43"s, "dosrun: the program programmed the timer chip: out to port 43h, 36h"},
        {"\xE6\x40"s, "dosrun: the program programmed the timer chip: out to port 40h, 00h"},
        {"\xE4\x42"s, "dosrun: the program used the timer chip: in from port 42h"},
        {"\xE5\x40"s, "dosrun: the program made a 16-bit access to the timer chip"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.error);
        DosRun r = run_dos({}, "com:" + c.code + "\xB8\x00\x4C\xCD\x21"s);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ(0u, r.err.rfind(std::string(c.error) + " near 1000:01", 0)) << r.err;
    }
    DosRun wrong = run_dos({"--timer", "slow"}, try_flags(""));
    EXPECT_EQ(255, wrong.status);
    EXPECT_EQ("dosrun: --timer takes running, masked or stopped, not slow\n", wrong.err);
}

// The platform layer's pause, each length from each starting count (the runs in one dosrun
// process, PROBE.EXE /delay MS, and the every-PC probe as an 8086), timed by the counter when
// the BIOS refuses, and measured on the tick count and the counter when its wait runs short:
// a pause lasts at least what it asks, and hardly more, midnight or not, as the card's clock
// hears.
void check_probe_delays(const std::string& probe_name, bool as_8086, const std::vector<std::string>& bios) {
    SCOPED_TRACE(probe_name + " with" + [&] { std::string o; for (const auto& w : bios) o += " " + w; return o; }());
    const unsigned kLengths[] = {1, 25, 54, 55, 56, 100, 1000, 5000};
    const struct {
        const char* name;
        unsigned ticks;
    } kStarts[] = {{"near 0", 1}, {"mid-day", 786432}, {"two ticks before midnight", 0x1800AE},
                   {"one tick before midnight", 0x1800AF}};
    const std::string probe = std::string(KORVSET_BIN_DIR) + "/tests/dosplat/" + probe_name;
    std::string folder = make_temp_folder("korvset-delays");
    ASSERT_NE("", folder);
    std::string options;
    for (const auto& word : bios) options += "\targ=" + word;
    std::string lines;
    for (const auto& start : kStarts) {
        for (unsigned ms : kLengths) {
            std::string run = folder + "/" + std::to_string(start.ticks) + "_" + std::to_string(ms);
            lines += "dir=" + folder + "\tout=" + run + ".out\terr=" + run + ".out\tstatus=" + run + ".status" +
                     "\tenv=KORVSET_CARD=emulated:" + folder + "/card.json\tenv=KORVSET_TRACE=" + run + ".trace" +
                     (as_8086 ? "\targ=--cpu\targ=8086" : "") + options + "\targ=--bios-ticks\targ=" +
                     std::to_string(start.ticks) + "\targ=" + probe + "\targ=/delay\targ=" + std::to_string(ms) + "\n";
        }
    }
    write_file(folder + "/runs", lines);
    FolderRun batch{{std::string(KORVSET_BIN_DIR) + "/dosrun", "--batch", folder + "/runs"}};
    batch.trace = false;
    FolderResult b = run_in_folder(batch);
    ASSERT_EQ(0, b.status) << b.err;
    for (const auto& start : kStarts) {
        for (unsigned ms : kLengths) {
            SCOPED_TRACE(std::to_string(ms) + " ms from " + start.name);
            std::string run = folder + "/" + std::to_string(start.ticks) + "_" + std::to_string(ms);
            EXPECT_EQ("0\n", read_file(run + ".status"));
            EXPECT_EQ("delay " + std::to_string(ms) + " ms: done\r\n", read_file(run + ".out"));
            unsigned told = 0;
            std::string trace = read_file(run + ".trace");
            ASSERT_EQ(1, std::sscanf(trace.c_str(), "delay %u", &told)) << trace;
            EXPECT_GE(told, ms) << "shorter than asked";
            EXPECT_LE(told, ms + ms / 100 + 2) << "longer than the timer's resolution and the pieces make it";
        }
    }
    remove_folder(folder);
}

TEST(PlatformDelays, PausesLastWhatTheyAskFromAnyStartingCount) {
    SKIP_WITHOUT_DOS_BUILD();
    for (const std::vector<std::string>& bios : {std::vector<std::string>{"--no-bios-wait"},
                                                 std::vector<std::string>{"--bios-wait-short", "2.1"}}) {
        if (KORVSET_DOS386_BUILD) check_probe_delays("PROBE.EXE", false, bios);
        check_probe_delays("PROBE8.EXE", true, bios);
    }
}

// ---------------------------------------------------------------------------------------
// The console

DosRun run_console(const std::vector<std::string>& options, const std::string& exe, const std::string& keys,
                   const std::vector<std::string>& args, const std::string& state) {
    FolderRun run;
    run.argv = {std::string(KORVSET_BIN_DIR) + "/dosrun", "--stats", "stats"};
    run.argv.insert(run.argv.end(), options.begin(), options.end());
    run.argv.push_back(exe);
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.input = keys;
    run.state = state;
    return run_in_folder(run);
}

unsigned stat_of(const std::string& stats, const std::string& name) {
    size_t at = stats.find(name + " ");
    return at == std::string::npos ? ~0u : unsigned(std::stoul(stats.substr(at + name.size() + 1)));
}

// Rows the BIOS's teletype output takes for text, at columns.
unsigned bios_rows(const std::string& text, unsigned columns) {
    unsigned rows = 0, column = 0;
    for (char c : text) {
        if (c == '\n') ++rows, column = 0;
        else if (c != '\r' && ++column == columns) ++rows, column = 0;
    }
    return rows;
}

// The runner's console keeps the screen as the BIOS fills it, and counts the rows that
// scrolled away before a key was read: on 40 and 80 columns, no row of the help or of a CD
// list goes unseen, only the lines before them (the banner and the detection) at the first
// pause.
TEST(KorvsetConsole, NoPagedRowScrollsAwayBeforeItsPause) {
    SKIP_WITHOUT_DOS_BUILD();
    std::string images;
    for (int i = 1; i <= 30; ++i) images += std::string(i > 1 ? ", " : "") + "\"" + std::string(size_t(i * 7 % 60 + 1), 'n') + ".iso\"";
    const struct {
        std::vector<std::string> args;
        std::string state;
        const char* first_paged;  // the first paged line
    } kRuns[] = {{{"/??"}, R"({"mode": 7})", "Usage:"},
                 {{"/cdlist"}, R"({"cd": {"images": [)" + images + "]}}", "Listing CD images"}};
    for (const auto& program : kPrograms) {
        if (!built(*program.exe)) continue;
        for (const auto& run : kRuns) {
            for (unsigned columns : {40u, 80u}) {
                SCOPED_TRACE(std::string(program.name) + " " + run.args[0] + " on " + std::to_string(columns) + " columns");
                DosRun r = run_console(joined(program.cpu_options, {"--console", "25", "--columns", std::to_string(columns)}),
                                       *program.exe, std::string(20, 'k'), run.args, run.state);
                EXPECT_EQ(0, r.status) << r.err;
                EXPECT_NE(std::string::npos, r.err.find("Press any key to continue..."));
                unsigned before = bios_rows(r.out.substr(0, r.out.find(run.first_paged)), columns);
                EXPECT_LE(stat_of(r.stats, "console_rows_unseen"), before);
            }
        }
    }
}

// DOS calls INT 23h for a Ctrl-C at a key read (AH=08h) as it does during output: at the
// paging prompt the run's handler ends it with status 1, after the first page.
TEST(KorvsetConsole, CtrlCAtThePagingPromptEndsTheRunWithStatusOne) {
    SKIP_WITHOUT_DOS_BUILD();
    for (const auto& program : kPrograms) {
        if (!built(*program.exe)) continue;
        SCOPED_TRACE(program.name);
        const std::vector<std::string> console = joined(program.cpu_options, {"--console", "25"});
        DosRun whole = run_console(console, *program.exe, "kk", {"/??"}, "");
        ASSERT_EQ(0, whole.status) << whole.err;
        DosRun r = run_console(console, *program.exe, "\x03", {"/??"}, "");
        EXPECT_EQ(1, r.status);
        size_t pause = 0;  // the carriage return of the first pause, not of a line end
        while ((pause = whole.out.find('\r', pause)) != std::string::npos && whole.out[pause + 1] == '\n') ++pause;
        EXPECT_EQ(whole.out.substr(0, pause), r.out) << "the first page, and no more";
        const std::string prompt_then_break = "Press any key to continue...^C\r\n";
        EXPECT_EQ(r.err.size() - prompt_then_break.size(), r.err.rfind(prompt_then_break)) << r.err;
    }
}

TEST(DosrunBiosTicks, OutOfRangeCountIsRefused) {
    DosRun r = run_dos({"--bios-ticks", "0x1800B0"}, try_flags(""));
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("dosrun: --bios-ticks takes a tick count from 0 to 1573039, not 0x1800B0\n", r.err);
}

}  // namespace
