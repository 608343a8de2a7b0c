// The DOS runner itself, with tiny hand-assembled .COM programs: what DOS gives a program at
// start, the services it answers, the card on its bus, and how it stops a program that goes
// wrong. KORVSET.EXE's own behaviour is in the end-to-end table.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/folder_run.h"
#include "support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Env = std::vector<std::pair<std::string, std::string>>;

const Bytes kExit0 = {0xB8, 0x00, 0x4C, 0xCD, 0x21};  // mov ax,4C00h; int 21h

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Run {
    Bytes program;
    std::vector<std::string> args = {};     // the program's arguments
    std::vector<std::string> options = {};  // dosrun's own, before the program
    std::string input = {};                 // standard input
    Env env = {};
    std::vector<std::pair<std::string, std::string>> files = {};  // in the current folder
    std::string state = {};                                      // card state before; "" none
};

using Result = FolderResult;

// Run dosrun on the program in a fresh folder, standard streams through files.
Result run_dosrun(const Run& run) {
    FolderRun folder_run{{std::string(KORVSET_BIN_DIR) + "/dosrun", "--stats", "stats"}, run.input, run.env,
                         run.files, run.state};
    folder_run.files.push_back({"TEST.COM", std::string(run.program.begin(), run.program.end())});
    folder_run.argv.insert(folder_run.argv.end(), run.options.begin(), run.options.end());
    folder_run.argv.push_back("TEST.COM");
    folder_run.argv.insert(folder_run.argv.end(), run.args.begin(), run.args.end());
    return run_in_folder(folder_run);
}

// The value of one "name N" line of the stats file, or -1.
long long stat_value(const std::string& stats, const std::string& name) {
    std::istringstream in(stats);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + " ", 0) == 0) return std::stoll(line.substr(name.size() + 1));
    return -1;
}

// ---------------------------------------------------------------------------------------
// Stopping a program that goes wrong

struct StopCase {
    const char* name;
    Bytes program;
    std::string message;  // the start of the one line on standard error
};

TEST(DosrunStops, EachFaultEndsTheRunWithItsOwnLineAndStatus255) {
    Bytes nop_loop(250, 0x90);  // a hang that costs the emulator little: one block of NOPs
    nop_loop = nop_loop + Bytes{0xE9, 0x03, 0xFF};  // jmp back to the first NOP
    const StopCase cases[] = {
        {"get date", {0xB4, 0x2A, 0xCD, 0x21}, "dosrun: unsupported INT 21h AH=2Ah"},
        {"video teletype", {0xB4, 0x0E, 0xCD, 0x10}, "dosrun: unsupported INT 10h AH=0Eh"},
        {"ioctl subfunction", {0xB8, 0x01, 0x44, 0xCD, 0x21}, "dosrun: unsupported INT 21h AX=4401h"},
        {"extended memory size", {0xB4, 0x88, 0xCD, 0x15}, "dosrun: unsupported INT 15h AH=88h"},
        {"open for writing", {0xB8, 0x01, 0x3D, 0xCD, 0x21}, "dosrun: unsupported INT 21h AH=3Dh AL=01h"},
        {"ud2", {0x90, 0x0F, 0x0B}, "dosrun: invalid opcode 0F 0B at 1000:0101"},
        {"divide by zero", {0x31, 0xC9, 0xF7, 0xF1}, "dosrun: CPU exception 0 (divide error) at 1000:0102"},
        {"far past 1 MiB", {0x66, 0xBB, 0x00, 0x00, 0x00, 0x10, 0x67, 0x8A, 0x03},
         "dosrun: memory access outside the program's memory: read of 1 bytes at 10010000"},
        {"32-bit port read", {0xBA, 0xD0, 0x01, 0x66, 0xED}, "dosrun: invalid port access: 32-bit in eax on port 1d0"},
        {"key with no input left", {0xB4, 0x08, 0xCD, 0x21},
         "dosrun: the program waits for a key (INT 21h AH=08h), but standard input has ended"},
        {"hang", nop_loop, "dosrun: the program ran past its budget of 400000000 instructions"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run_dosrun({c.program + kExit0});
        EXPECT_EQ(255, r.status);
        EXPECT_EQ(0u, r.err.rfind(c.message, 0)) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_EQ("", r.out);
        EXPECT_NE(-1, stat_value(r.stats, "instructions")) << "the stats of a stopped run";
    }
}

// ---------------------------------------------------------------------------------------
// The command tail

// Writes the command tail with the CR after it: PSP:81h, as many bytes as PSP:80h says, + 1.
const Bytes kPrintTail = {
    0xB4, 0x40,              // mov ah,40h
    0xBB, 0x01, 0x00,        // mov bx,1
    0x30, 0xED,              // xor ch,ch
    0x8A, 0x0E, 0x80, 0x00,  // mov cl,[0080h]
    0x41,                    // inc cx
    0xBA, 0x81, 0x00,        // mov dx,0081h
    0xCD, 0x21,              // int 21h
};

TEST(DosrunTail, ArgumentsArriveJoinedByBlanksAsDosTypesThem) {
    const struct {
        std::vector<std::string> args;
        std::string tail;
    } cases[] = {
        {{}, "\r"},
        {{"/x"}, " /x\r"},
        {{"/sbport", "220", "/save"}, " /sbport 220 /save\r"},
        {{"/cdloadname", "My  Game.iso", "/x"}, " /cdloadname \"My  Game.iso\" /x\r"},
        {{"/X", "", "/Y"}, " /X \"\" /Y\r"},
        {{"a\tb"}, " \"a\tb\"\r"},
        {{std::string(125, 'w')}, " " + std::string(125, 'w') + "\r"},  // 126 characters: the most
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        Result r = run_dosrun({kPrintTail + kExit0, c.args});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(c.tail, r.out);
    }
}

TEST(DosrunTail, OneCharacterTooManyIsRefusedBeforeTheCardIsTouched) {
    Result r = run_dosrun({kPrintTail + kExit0, {std::string(124, 'w'), ""}});  // 1 + 124 + 1 + 2
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("dosrun: the command tail would be 128 characters long; DOS allows 126\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(r.state_exists);
}

// ---------------------------------------------------------------------------------------
// What the program finds at start

TEST(DosrunStart, EspHighHalfAndUnclearedMemoryHoldGarbage) {
    const Bytes program = {
        0x30, 0xDB,                    // xor bl,bl
        0x66, 0x89, 0xE0,              // mov eax,esp
        0x66, 0xC1, 0xE8, 0x10,        // shr eax,16
        0x85, 0xC0,                    // test ax,ax
        0x74, 0x03,                    // jz +3
        0x80, 0xCB, 0x01,              // or bl,1        ESP's high half is not 0
        0xBE, 0x00, 0x04,              // mov si,0400h   past the image
        0xB9, 0x10, 0x00,              // mov cx,16
        0x30, 0xE4,                    // xor ah,ah
        0xAC,                          // lodsb
        0x08, 0xC4,                    // or ah,al
        0xE2, 0xFB,                    // loop lodsb
        0x84, 0xE4,                    // test ah,ah
        0x74, 0x03,                    // jz +3
        0x80, 0xCB, 0x02,              // or bl,2        memory there is not zeroed
        0x88, 0xD8,                    // mov al,bl
        0xB4, 0x4C, 0xCD, 0x21,        // exit with AL
    };
    EXPECT_EQ(3, run_dosrun({program}).status);
}

// Writes the environment block up to the end of the program's path after it.
const Bytes kPrintEnvironment = {
    0x8E, 0x06, 0x2C, 0x00,  // mov es,[002Ch]
    0x31, 0xFF,              // xor di,di
    0x30, 0xC0,              // xor al,al
    0xB9, 0xFF, 0xFF,        // mov cx,0FFFFh
    0xF2, 0xAE,              // repne scasb        past one string
    0x26, 0x38, 0x05,        // cmp es:[di],al
    0x75, 0xF9,              // jne repne          until the empty one
    0x83, 0xC7, 0x03,        // add di,3           its NUL and the word 0001h
    0xF2, 0xAE,              // repne scasb        past the path
    0x89, 0xF9,              // mov cx,di
    0x06, 0x1F,              // push es; pop ds
    0x31, 0xD2,              // xor dx,dx
    0xBB, 0x01, 0x00,        // mov bx,1
    0xB4, 0x40,              // mov ah,40h
    0xCD, 0x21,              // int 21h
};

TEST(DosrunStart, EnvironmentHoldsTheCardVariablesOnlyWhenTheRunnerHasThem) {
    using namespace std::string_literals;
    Result with = run_dosrun({kPrintEnvironment + kExit0, {}, {}, {}, {{"BLASTER", "A220 I5 D1 T6"}, {"ULTRASND", ""}}});
    EXPECT_EQ(0, with.status) << with.err;
    EXPECT_NE(std::string::npos, with.out.find("\0BLASTER=A220 I5 D1 T6\0"s)) << with.out;
    EXPECT_NE(std::string::npos, with.out.find("\0ULTRASND=\0"s)) << with.out;
    EXPECT_EQ(0u, with.out.rfind("COMSPEC=", 0)) << with.out;
    EXPECT_EQ("\0\0\x01\0C:\\TEST.COM\0"s, with.out.substr(with.out.size() - 16));

    Result without = run_dosrun({kPrintEnvironment + kExit0});
    EXPECT_EQ(std::string::npos, without.out.find("BLASTER")) << without.out;
    EXPECT_EQ(std::string::npos, without.out.find("ULTRASND")) << without.out;
}

TEST(DosrunStart, EnvOptionsFollowInTheirOrderAndReplaceTheRunnersVariable) {
    using namespace std::string_literals;
    Result r = run_dosrun({kPrintEnvironment + kExit0, {},
                           {"--env", "BLASTERX=x", "--env", "BLAST=", "--env", "BLASTER=A240", "--env", "A=b=c"},
                           {}, {{"BLASTER", "A220 I5 D1 T6"}, {"ULTRASND", "240"}}});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\0ULTRASND=240\0BLASTERX=x\0BLAST=\0BLASTER=A240\0A=b=c\0\0"s)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("A220")) << "the runner's BLASTER was kept";

    for (const char* wrong : {"NAME", "=value"}) {
        Result refused = run_dosrun({kExit0, {}, {"--env", wrong}});
        EXPECT_EQ(255, refused.status);
        EXPECT_EQ(std::string("dosrun: --env takes NAME=VALUE, not ") + wrong + "\n", refused.err);
    }
}

// Many runs in one process: each in its folder, with its streams, its runner variables and its
// status, and nothing of one left for the next.
TEST(DosrunBatch, EachRunAsItsOwnDosrunWouldMakeIt) {
    using namespace std::string_literals;
    const Bytes exit3 = {0xB8, 0x03, 0x4C, 0xCD, 0x21};  // mov ax,4C03h; int 21h
    const std::string outer = make_temp_folder("korvset-batch-test");
    ASSERT_NE("", outer);
    const Bytes a = kPrintEnvironment + exit3, b = kPrintEnvironment + kExit0;
    write_file(outer + "/A/TEST.COM", std::string(a.begin(), a.end()));
    write_file(outer + "/B/TEST.COM", std::string(b.begin(), b.end()));
    const std::string o = outer + "/";
    write_file(o + "runs",
               "dir=" + o + "A\tout=" + o + "a.out\terr=" + o + "a.out\tstatus=" + o + "a.status" +
                   "\tenv=BLASTER=A2\\t0\\\\\targ=--env\targ=X=1\targ=TEST.COM\n"
                   "dir=" + o + "B\tout=" + o + "b.out\terr=" + o + "b.err\tstatus=" + o + "b.status\targ=TEST.COM\n"
                   "dir=" + o + "B\tout=" + o + "c.out\terr=" + o + "c.err\tstatus=" + o + "c.status" +
                   "\targ=--cpu\targ=486\targ=TEST.COM\n");
    FolderRun batch{{std::string(KORVSET_BIN_DIR) + "/dosrun", "--batch", o + "runs"}, "",
                    {{"KORVSET_CARD", "emulated:" + o + "card.json"}}};
    batch.trace = false;
    FolderResult r = run_in_folder(batch);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out + r.err);

    EXPECT_EQ("3\n", read_file(o + "a.status"));
    EXPECT_NE(std::string::npos, read_file(o + "a.out").find("\0BLASTER=A2\t0\\\0X=1\0\0"s)) << read_file(o + "a.out");
    EXPECT_EQ("0\n", read_file(o + "b.status"));
    EXPECT_EQ(std::string::npos, read_file(o + "b.out").find("BLASTER")) << "the first run's variable stayed";
    EXPECT_EQ(std::string::npos, read_file(o + "b.out").find("X=1")) << "the first run's option stayed";
    EXPECT_EQ("", read_file(o + "b.err"));
    EXPECT_EQ("255\n", read_file(o + "c.status"));
    EXPECT_EQ("dosrun: --cpu takes 8086, 286 or 386, not 486\n", read_file(o + "c.err"));

    write_file(o + "runs", "dir=" + o + "A\tcolour=red\n");
    r = run_in_folder(batch);
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("dosrun: --batch: an unknown field: colour=red\n", r.err);
    remove_folder(outer);
}

// Writes three words: the device information of handle 1 and the BIOS's columns and video
// buffer size.
const Bytes kPrintScreen = {
    0xB8, 0x00, 0x44,        // mov ax,4400h
    0xBB, 0x01, 0x00,        // mov bx,1
    0xCD, 0x21,              // int 21h
    0x89, 0x16, 0x40, 0x01,  // mov [0140h],dx
    0xB8, 0x40, 0x00,        // mov ax,0040h
    0x8E, 0xC0,              // mov es,ax
    0x26, 0xA1, 0x4A, 0x00,  // mov ax,es:[004Ah]
    0xA3, 0x42, 0x01,        // mov [0142h],ax
    0x26, 0xA1, 0x4C, 0x00,  // mov ax,es:[004Ch]
    0xA3, 0x44, 0x01,        // mov [0144h],ax
    0xB4, 0x40,              // mov ah,40h
    0xBB, 0x01, 0x00,        // mov bx,1
    0xB9, 0x06, 0x00,        // mov cx,6
    0xBA, 0x40, 0x01,        // mov dx,0140h
    0xCD, 0x21,              // int 21h
};

TEST(DosrunStart, ConsoleOptionMakesStandardOutputTheConsoleOfThatManyRows) {
    using namespace std::string_literals;
    const struct {
        std::vector<std::string> options;
        std::string words;  // device information, columns, buffer size (little-endian)
    } cases[] = {
        {{}, "\x02\x00\x50\x00\x00\x10"s},                            // a file; 25 rows of 80
        {{"--console", "30"}, "\xD3\x80\x50\x00\xC0\x12"s},           // 4800 = 160 x 30
        {{"--console", "0"}, "\xD3\x80\x50\x00\x00\x00"s},            // a BIOS that reports no size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no console" : c.options[1]);
        Result r = run_dosrun({kPrintScreen + kExit0, {}, c.options});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(c.words, r.out);
    }
}

TEST(DosrunStart, ExecutableIsRelocatedAndStartsWithTheStackOfItsHeader) {
    const Bytes header = {
        'M',  'Z',          // signature
        0x38, 0x00,         // 56 bytes in the last page
        0x01, 0x00,         // one page
        0x01, 0x00,         // one relocation
        0x02, 0x00,         // 2 header paragraphs
        0x10, 0x00,         // minimum extra paragraphs
        0xFF, 0xFF,         // maximum extra paragraphs
        0x10, 0x00,         // SS, relative to the load segment
        0x00, 0x01,         // SP
        0x00, 0x00,         // checksum
        0x00, 0x00,         // IP
        0x00, 0x00,         // CS, relative to the load segment
        0x1C, 0x00,         // relocation table
        0x00, 0x00,         // overlay
        0x01, 0x00, 0x00, 0x00,  // relocate load:0001, the word that mov ax loads
    };
    const Bytes code = {
        0xB8, 0x00, 0x00,  // mov ax,0000h    the load segment once relocated
        0x8C, 0xCB,        // mov bx,cs
        0x29, 0xD8,        // sub ax,bx       0
        0x8C, 0xD1,        // mov cx,ss
        0x29, 0xD9,        // sub cx,bx       10h
        0x01, 0xC8,        // add ax,cx
        0x89, 0xE1,        // mov cx,sp       0100h
        0xC1, 0xE9, 0x04,  // shr cx,4
        0x01, 0xC8,        // add ax,cx       20h
        0xB4, 0x4C,        // mov ah,4Ch
        0xCD, 0x21,        // int 21h
    };
    Result r = run_dosrun({header + code});
    EXPECT_EQ(0x20, r.status) << r.err;
    EXPECT_EQ(24, stat_value(r.stats, "image_size"));
}

// An executable whose header asks for 10h paragraphs past its image and no more, its stack at
// SS = load + 10h: a push within the block, and one past it, where on a PC the memory of
// another program or of DOS lies.
TEST(DosrunStart, AWriteOutsideTheBlockDosGaveFailsTheRun) {
    const struct {
        const char* name;
        uint8_t sp;
        int status;
        std::string err;
    } cases[] = {
        {"the stack at the block's end", 0x10, 0, ""},
        {"the stack past it", 0x30, 255, "dosrun: the program wrote outside the memory DOS gave it, at 1022E\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes header = {'M', 'Z', 0x26, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x10, 0x00,
                              0x10, 0x00, c.sp, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00};
        const Bytes code = {0x50, 0xB8, 0x00, 0x4C, 0xCD, 0x21};  // push ax; exit with 0
        Result r = run_dosrun({header + code});
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.err, r.err);
    }
}

TEST(DosrunStart, ProgramBlockShrinksAndFreedMemoryCanBeAllocated) {
    const Bytes program = {
        0xBB, 0x00, 0x10,  // mov bx,1000h
        0xB4, 0x4A,        // mov ah,4Ah      the program's block down to 64 KiB
        0xCD, 0x21,        // int 21h
        0x72, 0x19,        // jc failed
        0xBB, 0x00, 0x01,  // mov bx,0100h
        0xB4, 0x48,        // mov ah,48h      a block right behind it
        0xCD, 0x21,        // int 21h
        0x72, 0x10,        // jc failed
        0x8E, 0xC0,        // mov es,ax
        0xB4, 0x49,        // mov ah,49h
        0xCD, 0x21,        // int 21h
        0x72, 0x08,        // jc failed
        0x8C, 0xC0,        // mov ax,es
        0x88, 0xE0,        // mov al,ah
        0xB4, 0x4C,        // mov ah,4Ch      the block's segment / 100h
        0xCD, 0x21,        // int 21h
        0xB0, 0xFE,        // failed: mov al,0FEh
        0xB4, 0x4C,        // mov ah,4Ch
        0xCD, 0x21,        // int 21h
    };
    EXPECT_EQ(0x20, run_dosrun({program}).status);
}

// ---------------------------------------------------------------------------------------
// Files, relative to the runner's current folder

// Opens DATA.TXT, writes what one read of up to 64 bytes gives; exits with the DOS error.
const Bytes kPrintFile = {
    0xB8, 0x00, 0x3D,  // mov ax,3D00h
    0xBA, 0x30, 0x01,  // mov dx,0130h     the name below
    0xCD, 0x21,        // int 21h
    0x72, 0x1A,        // jc error
    0x89, 0xC3,        // mov bx,ax
    0xB4, 0x3F,        // mov ah,3Fh
    0xB9, 0x40, 0x00,  // mov cx,64
    0xBA, 0x40, 0x01,  // mov dx,0140h
    0xCD, 0x21,        // int 21h
    0x89, 0xC1,        // mov cx,ax
    0xB4, 0x40,        // mov ah,40h
    0xBB, 0x01, 0x00,  // mov bx,1
    0xCD, 0x21,        // int 21h
    0xB8, 0x00, 0x4C,  // mov ax,4C00h
    0xCD, 0x21,        // int 21h
    0xB4, 0x4C,        // error: mov ah,4Ch (AL = the error code)
    0xCD, 0x21,        // int 21h
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    'D',  'A',  'T',  'A',  '.',  'T',  'X',  'T', 0x00,
};

TEST(DosrunFiles, OpenedByTheirDosNameInTheCurrentFolder) {
    Result found = run_dosrun({kPrintFile, {}, {}, {}, {}, {{"data.txt", "firmware bytes"}}});
    EXPECT_EQ(0, found.status) << found.err;
    EXPECT_EQ("firmware bytes", found.out);

    Result missing = run_dosrun({kPrintFile});
    EXPECT_EQ(2, missing.status) << missing.err;  // file not found
}

// ---------------------------------------------------------------------------------------
// The card on the I/O bus

// Identification, a word register written and read back, a 100 ms delay; exits with the
// identification byte.
const Bytes kTouchCard = {
    0xBA, 0xD0, 0x01,  // mov dx,1D0h
    0xB0, 0xCC,        // mov al,0CCh
    0xEE,              // out dx,al
    0x30, 0xC0,        // xor al,al
    0xEE,              // out dx,al
    0xBA, 0xD2, 0x01,  // mov dx,1D2h
    0xEC,              // in al,dx
    0x88, 0xC3,        // mov bl,al
    0xBA, 0xD0, 0x01,  // mov dx,1D0h
    0xB0, 0x06,        // mov al,06h       the Sound Blaster port
    0xEE,              // out dx,al
    0x42,              // inc dx
    0xB8, 0x40, 0x02,  // mov ax,0240h
    0xEF,              // out dx,ax
    0x4A,              // dec dx
    0xB0, 0x06,        // mov al,06h
    0xEE,              // out dx,al
    0x42,              // inc dx
    0xED,              // in ax,dx
    0xB4, 0x86,        // mov ah,86h
    0xB9, 0x01, 0x00,  // mov cx,0001h     100,000 microseconds
    0xBA, 0xA0, 0x86,  // mov dx,86A0h
    0xCD, 0x15,        // int 15h
    0x88, 0xD8,        // mov al,bl
    0xB4, 0x4C,        // mov ah,4Ch
    0xCD, 0x21,        // int 21h
};

TEST(DosrunCard, PortsAndDelaysReachTheCardAndItsTrace) {
    Result r = run_dosrun({kTouchCard});
    EXPECT_EQ(0xDD, r.status) << r.err;
    EXPECT_EQ(
        "out8 1d0 cc\nout8 1d0 00\nin8 1d2 dd\nout8 1d0 06\nout16 1d1 0240\nout8 1d0 06\nin16 1d1 0240\n"
        "delay 100\n",
        r.trace);
    nlohmann::json state = nlohmann::json::parse(r.state, nullptr, false);
    EXPECT_EQ(0x240, state["registers"]["sb_port"]) << r.state;

    Result absent = run_dosrun({kTouchCard, {}, {}, {}, {}, {}, R"({"present": false})"});
    EXPECT_EQ(0xFF, absent.status);
}

TEST(DosrunCard, RealPortsAreRefused) {
    Result r = run_dosrun({kTouchCard, {}, {}, {}, {{"KORVSET_CARD", "ports"}}});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.err.rfind("ERROR: ", 0)) << r.err;
    EXPECT_EQ("", r.trace);
}

TEST(DosrunStats, CountsOfTheRun) {
    const Bytes program = {
        0xB8, 0x34, 0x12,  // mov ax,1234h
        0x50, 0x50, 0x50,  // push ax (3 times): 6 bytes of stack
        0xBA, 0xD0, 0x01,  // mov dx,1D0h
        0xEC,              // in al,dx
        0xEE,              // out dx,al
    };
    Result r = run_dosrun({program + kExit0});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(9, stat_value(r.stats, "instructions")) << r.stats;
    EXPECT_EQ(2, stat_value(r.stats, "port_accesses")) << r.stats;
    EXPECT_EQ(16, stat_value(r.stats, "image_size")) << r.stats;
    EXPECT_EQ(6, stat_value(r.stats, "stack_peak")) << r.stats;
}

// Each sequence's clock cycles as an 8086 run, the exit's apart, against the manual's times:
// an instruction costs the larger of its published time and its bus time, 4 cycles for each
// byte of code and data on the 8088's bus and for each word (of code: each pair of bytes) on
// the 8086's. The comments give each instruction as "8088 time / bus bytes, 8086 time / bus
// words"; the two totals are the sums of the larger of each pair.
TEST(DosrunStats, CyclesOfAnEightyEightAreThePublishedTimesAndTheBus) {
    const struct {
        const char* name;
        Bytes code;
        long long i8088, i8086;
    } cases[] = {
        // 16+9 (EA [bp+d]) 8086, 24+9 8088 with its two words moved a byte at a time
        {"add [bp-2],ax", {0x01, 0x46, 0xFE}, 33, 25},              // 33/7, 25/4
        {"mov al,[bx]", {0x8A, 0x07}, 13, 13},                       // 13/3, 13/2
        {"inc word [1234h]: the bus's", {0xFF, 0x06, 0x34, 0x12}, 32, 21},  // 29/8, 21/4
        {"es: mov ax,[si]", {0x26, 0x8B, 0x04}, 20, 15},             // 2+12+5/5, 2+8+5/3
        {"push ax, pop ax", {0x50, 0x58}, 15 + 12, 11 + 8},          // 15/3 12/3, 11/2 8/2
        // call near, ret near, jmp short
        {"call, ret, jmp", {0xE8, 0x02, 0x00, 0xEB, 0x01, 0xC3}, 23 + 20 + 15, 19 + 16 + 15},
        // xor ax,ax; jz taken over a jmp $; jnz not taken
        {"jcc taken and not", {0x31, 0xC0, 0x74, 0x02, 0xEB, 0xFE, 0x75, 0x00}, 8 + 16 + 8, 4 + 16 + 4},
        // mov cx,3; loop: taken twice, then not
        {"loop", {0xB9, 0x03, 0x00, 0xE2, 0xFE}, 12 + 2 * 17 + 8, 8 + 2 * 17 + 5},
        // mov cx,4; rep movsw: 9+25 a turn on the 8088, 9+17 on the 8086
        {"rep movsw", {0xB9, 0x04, 0x00, 0xF3, 0xA5}, 12 + 9 + 4 * 25, 8 + 9 + 4 * 17},
        // mov cx,0; rep stosb: no turn
        {"rep stosb with cx 0", {0xB9, 0x00, 0x00, 0xF3, 0xAA}, 12 + 9, 8 + 9},
        // mov cx,5; mov si,100h; mov di,100h; repe cmpsb: five equal bytes, 9+22 a turn
        {"repe cmpsb",
         {0xB9, 0x05, 0x00, 0xBE, 0x00, 0x01, 0xBF, 0x00, 0x01, 0xF3, 0xA6},
         3 * 12 + 9 + 5 * 22,
         3 * 8 + 9 + 5 * 22},
        // mov cl,3; shl word [bx],cl: 28+EA 5+4 a bit on the 8088, 20+5+12 on the 8086
        {"shl word [bx],cl", {0xB1, 0x03, 0xD3, 0x27}, 8 + 45, 4 + 37},
        {"mul bx: the middle of 118-133", {0xF7, 0xE3}, 126, 126},
        {"lodsb, lodsw", {0xAC, 0xAD}, 12 + 16, 12 + 12},            // 12/2 16/3, 12/1 12/1
        {"xlat", {0xD7}, 11, 11},
        {"les di,[bx]", {0xC4, 0x3F}, 29, 21},                       // 24+5/6, 16+5/3
    };
    Result exit_only = run_dosrun({kExit0, {}, {"--cpu", "8086"}});
    long long exit_8088 = stat_value(exit_only.stats, "cycles_8088");
    long long exit_8086 = stat_value(exit_only.stats, "cycles_8086");
    EXPECT_EQ(12 + 71, exit_8088) << exit_only.stats;  // mov ax,imm: 4/3; int 21h: 71/12
    EXPECT_EQ(8 + 51, exit_8086) << exit_only.stats;   // 4/2, 51/6
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run_dosrun({c.code + kExit0, {}, {"--cpu", "8086"}});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(c.i8088, stat_value(r.stats, "cycles_8088") - exit_8088) << r.stats;
        EXPECT_EQ(c.i8086, stat_value(r.stats, "cycles_8086") - exit_8086) << r.stats;
    }
    EXPECT_EQ(-1, stat_value(run_dosrun({kExit0}).stats, "cycles_8088"));  // a 386 run has no such clock
}

// The clock remembers what the instruction at each address costs, since a wait runs the same few
// millions of times; an instruction the program rewrites in place runs, and costs, as it is now.
// A loop runs the two-byte instruction at 107h twice and rewrites it after each turn: MOV AL,BL
// becoming MUL BL costs the one of each that the loops that keep either (2 MOVs, 2 MULs) cost
// on average, and leaves AL = 3 * 3.
TEST(DosrunStats, AnInstructionRewrittenInPlaceCostsWhatItHasBecome) {
    const Bytes kMov = {0x88, 0xD8}, kMul = {0xF6, 0xE3};  // mov al,bl; mul bl
    auto program = [](const Bytes& first, const Bytes& then) {
        return Bytes{0xB3, 0x03, 0xB0, 0x01, 0xB9, 0x02, 0x00} + first +  // mov bl,3; mov al,1; mov cx,2
               Bytes{0xC6, 0x06, 0x07, 0x01, then[0], 0xC6, 0x06, 0x08, 0x01, then[1]} +  // mov byte [107h..108h]
               Bytes{0xE2, 0xF2, 0xB4, 0x4C, 0xCD, 0x21};  // loop 107h; exit with AL
    };
    Result rewritten = run_dosrun({program(kMov, kMul), {}, {"--cpu", "8086"}});
    Result movs = run_dosrun({program(kMov, kMov), {}, {"--cpu", "8086"}});
    Result muls = run_dosrun({program(kMul, kMul), {}, {"--cpu", "8086"}});
    EXPECT_EQ(9, rewritten.status) << rewritten.err;
    for (const char* clock : {"cycles_8088", "cycles_8086"}) {
        SCOPED_TRACE(clock);
        EXPECT_EQ(2 * stat_value(rewritten.stats, clock), stat_value(movs.stats, clock) + stat_value(muls.stats, clock));
        EXPECT_LT(stat_value(movs.stats, clock), stat_value(muls.stats, clock));
    }
}

}  // namespace
