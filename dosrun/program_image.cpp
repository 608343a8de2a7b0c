// Building the start-up memory of a DOS program: environment, PSP and the loaded image.
#include "dosrun/program_image.h"

#include <string.h>

#include <algorithm>

namespace {

constexpr uint32_t COM_MAX = 0x10000 - PSP_SIZE - 2;  // the image and the zero word at FFFEh
// The shortest header load_program passes on to load_mz. It covers the last field read there, the
// word at 18h, so load_mz can read these fields without bounds checks of its own.
constexpr uint32_t MZ_HEADER_MIN = 0x1C;

// Fields of the MZ header, as offsets of 16-bit words.
enum MzField : uint32_t {
    MZ_SIGNATURE = 0x00,
    MZ_LAST_PAGE_BYTES = 0x02,
    MZ_PAGES = 0x04,
    MZ_RELOCATIONS = 0x06,
    MZ_HEADER_PARAGRAPHS = 0x08,
    MZ_MIN_EXTRA = 0x0A,
    MZ_MAX_EXTRA = 0x0C,
    MZ_SS = 0x0E,
    MZ_SP = 0x10,
    MZ_IP = 0x14,
    MZ_CS = 0x16,
    MZ_RELOCATION_TABLE = 0x18,
};

// Put together byte by byte, low byte first, so p may be odd and the host's byte order does not
// matter.
uint16_t word_at(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put_word(uint8_t* p, uint16_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

// An empty argument needs quotes as well: without them it would leave a bare blank in the tail and
// the program could not see it.
bool needs_quotes(const std::string& arg) {
    return arg.empty() || arg.find_first_of(" \t") != std::string::npos;
}

// One segment serves the PSP, the code and the stack, so CS and SS are both psp. Both size checks
// come before the first write: a refused file leaves memory and start as they were. top must not
// lie below psp, as the difference is used unsigned.
bool load_com(const std::vector<uint8_t>& file, uint16_t psp, uint16_t top, std::vector<uint8_t>& memory,
              ProgramStart* start, std::string* error) {
    if (file.size() > COM_MAX) {
        *error = "a .COM program can hold at most " + std::to_string(COM_MAX) + " bytes";
        return false;
    }
    // DOS gives a .COM program all the memory there is, its stack at the end of the segment
    // or, with less than 64 KiB free, at the end of that memory.
    uint32_t available = uint32_t(top - psp) * PARAGRAPH;
    uint32_t needed = PSP_SIZE + uint32_t(file.size()) + 2;
    if (needed > available) {
        *error = "it needs " + std::to_string(needed) + " bytes of memory, more than DOS has free";
        return false;
    }
    // With 64 KiB or more free SP is FFFEh; with 0800h paragraphs free (32768 bytes) it is 7FFEh.
    // The 2 leaves room for the zero word stored there.
    uint16_t sp = uint16_t(std::min<uint32_t>(available, 0x10000) - 2);
    uint32_t image = linear(psp, PSP_SIZE);
    std::copy(file.begin(), file.end(), memory.begin() + image);
    put_word(&memory[linear(psp, sp)], 0);  // a RET at the top of the stack ends at PSP:0
    start->cs = start->ss = psp;
    start->ip = PSP_SIZE;
    start->sp = sp;
    start->image_begin = image;
    start->image_end = image + uint32_t(file.size());
    start->block_paragraphs = uint16_t(top - psp);
    return true;
}

// Needs at least MZ_HEADER_MIN bytes in file, which load_program has checked. The module goes to
// the paragraph after the PSP, the relocations are applied to it there, and the header's segments
// are turned into real ones by adding load.
bool load_mz(const std::vector<uint8_t>& file, uint16_t psp, uint16_t top, std::vector<uint8_t>& memory,
             ProgramStart* start, std::string* error) {
    const uint8_t* h = file.data();
    uint32_t header_size = word_at(h + MZ_HEADER_PARAGRAPHS) * PARAGRAPH;
    uint32_t pages = word_at(h + MZ_PAGES), last_page = word_at(h + MZ_LAST_PAGE_BYTES);
    // MZ_PAGES counts the last, partly filled page too, and 0 bytes in it means it is full: 3
    // pages with 100 bytes in the last give 1536 - 412 = 1124. The test below refuses the values
    // for which this would wrap.
    uint32_t file_size = pages * 512 - (last_page ? 512 - last_page : 0);
    // file_size >= header_size keeps module_size from wrapping, and file_size <= file.size() keeps
    // the copy inside the file. A longer file is accepted; what follows the load module is not
    // copied.
    if (pages == 0 || last_page >= 512 || header_size < MZ_HEADER_MIN || file_size < header_size ||
        file_size > file.size()) {
        *error = "its MZ header does not match the file's size";
        return false;
    }
    uint32_t module_size = file_size - header_size;
    uint16_t load = uint16_t(psp + PSP_SIZE / PARAGRAPH);
    uint32_t module_paragraphs = (module_size + PARAGRAPH - 1) / PARAGRAPH;
    uint32_t available = uint32_t(top - psp);
    // In paragraphs: 16 for the PSP, the module rounded up (17 bytes take 2), and the least extra
    // memory the header asks for. The check against available also keeps the module's copy below
    // top.
    uint32_t needed = PSP_SIZE / PARAGRAPH + module_paragraphs + word_at(h + MZ_MIN_EXTRA);
    if (needed > available) {
        *error = "it needs " + std::to_string(needed * PARAGRAPH) + " bytes of memory, more than DOS has free";
        return false;
    }
    uint32_t wanted = PSP_SIZE / PARAGRAPH + module_paragraphs + word_at(h + MZ_MAX_EXTRA);
    // The copy comes before the relocations because they change words of the loaded module, not of
    // the file.
    std::copy(file.begin() + header_size, file.begin() + file_size, memory.begin() + linear(load, 0));

    uint32_t relocations = word_at(h + MZ_RELOCATIONS), table = word_at(h + MZ_RELOCATION_TABLE);
    if (table + relocations * 4 > file.size()) {
        *error = "its relocation table lies outside the file";
        return false;
    }
    // An entry is an offset, then a segment relative to the module. With load 1010h, the entry
    // 0002h:0005h means 1012h:0005h, linear 10125h; a word 0003h found there becomes 1013h.
    for (uint32_t i = 0; i < relocations; ++i) {
        const uint8_t* entry = h + table + i * 4;
        uint32_t at = linear(uint16_t(load + word_at(entry + 2)), word_at(entry));
        // A segment:offset pair can reach past 1 MiB (FFFFh:0010h is 100000h); such an entry is
        // passed over, so that nothing is written beyond the memory.
        if (at + 2 > MEMORY_SIZE) continue;
        put_word(&memory[at], uint16_t(word_at(&memory[at]) + load));
    }
    // The sum wraps at 16 bits on purpose of the format: with load 1010h, a header CS of FFF0h
    // gives 1000h, the PSP's own segment.
    start->cs = uint16_t(load + word_at(h + MZ_CS));
    start->ip = word_at(h + MZ_IP);
    start->ss = uint16_t(load + word_at(h + MZ_SS));
    start->sp = word_at(h + MZ_SP);
    start->image_begin = linear(load, 0);
    start->image_end = start->image_begin + module_size;
    // A header maximum of FFFFh is cut to what is free; a maximum below the minimum still gets
    // needed, which is known to fit.
    start->block_paragraphs = uint16_t(std::min(available, std::max(needed, wanted)));
    return true;
}

}  // namespace

bool check_command_tail(const std::string& tail, std::string* error) {
    if (tail.size() > COMMAND_TAIL_MAX) {
        *error = "the command tail would be " + std::to_string(tail.size()) + " characters long; DOS allows " +
                 std::to_string(COMMAND_TAIL_MAX);
        return false;
    }
    if (tail.find('\r') != std::string::npos) {
        *error = "a carriage return would end the command tail early";
        return false;
    }
    return true;
}

// The arguments a b, an empty one and c give the 11 characters  "a b" "" c, leading blank
// included. No arguments give an empty tail. *tail is set only on success.
bool build_command_tail(const std::vector<std::string>& args, std::string* tail, std::string* error) {
    std::string text;
    for (const std::string& arg : args) {
        // A CR ends the tail early (the words after it would be dropped unseen) and a double
        // quote would be read as a quote by the program's word splitting.
        const char* refused = arg.find('\r') != std::string::npos  ? "a carriage return"
                              : arg.find('"') != std::string::npos ? "a double quote"
                                                                    : nullptr;
        if (refused) {
            *error = std::string("an argument holds ") + refused + ", which a DOS command tail cannot pass";
            return false;
        }
        text += needs_quotes(arg) ? " \"" + arg + "\"" : " " + arg;
    }
    // Checked on the finished text, because the added blanks and quotes count towards the limit.
    if (!check_command_tail(text, error)) return false;
    *tail = text;
    return true;
}

std::vector<uint8_t> build_environment(const std::vector<std::string>& variables,
                                       const std::string& program_path) {
    std::vector<uint8_t> block;
    for (const std::string& v : variables) {
        block.insert(block.end(), v.begin(), v.end());
        block.push_back(0);
    }
    // After the last variable's own zero, this one makes the empty string that ends the list. For
    // A=1 and the path C:\X the block is 12 bytes: 4 for the variable, this zero, the two bytes of
    // the word, and 5 for the path.
    block.push_back(0);
    block.push_back(0x01);  // one string follows: the program's own path
    block.push_back(0x00);
    block.insert(block.end(), program_path.begin(), program_path.end());
    block.push_back(0);
    return block;
}

bool load_program(const std::vector<uint8_t>& file, uint16_t psp, uint16_t top, std::vector<uint8_t>& memory,
                  ProgramStart* start, std::string* error) {
    if (file.empty()) {
        *error = "the file is empty";
        return false;
    }
    // The contents decide the format, not the file's name. A one-byte file is loaded as a .COM
    // image.
    bool mz = file.size() >= 2 && ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
    if (mz && file.size() < MZ_HEADER_MIN) {
        *error = "its MZ header is cut short";
        return false;
    }
    return mz ? load_mz(file, psp, top, memory, start, error) : load_com(file, psp, top, memory, start, error);
}

// tail must have passed check_command_tail: its length has to fit the space behind 80h. The PSP is
// cleared first, so fields not set below read as zero.
void write_psp(std::vector<uint8_t>& memory, uint16_t psp, uint16_t top_segment, uint16_t environment_segment,
               const std::string& tail) {
    static const uint8_t kHandleTable[20] = {1, 1, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t* p = &memory[linear(psp, 0)];
    memset(p, 0, PSP_SIZE);
    p[0x00] = 0xCD;  // INT 20h
    p[0x01] = 0x20;
    put_word(p + 0x02, top_segment);
    put_word(p + 0x16, psp);  // parent: none above this one
    memcpy(p + 0x18, kHandleTable, sizeof kHandleTable);
    put_word(p + 0x2C, environment_segment);
    // The handle table's size, then a far pointer to it, offset before segment: psp:0018h, where
    // it was just copied.
    put_word(p + 0x32, sizeof kHandleTable);
    put_word(p + 0x34, 0x18);
    put_word(p + 0x36, psp);
    p[0x50] = 0xCD;  // INT 21h; RETF
    p[0x51] = 0x21;
    p[0x52] = 0xCB;
    memset(p + 0x5D, ' ', 11);  // two empty FCBs
    memset(p + 0x6D, ' ', 11);
    // The length byte leaves out the CR. A tail of 126 characters fills 81h to FEh and puts the CR
    // at FFh, the last byte of the PSP.
    p[0x80] = uint8_t(tail.size());
    memcpy(p + 0x81, tail.data(), tail.size());
    p[0x81 + tail.size()] = 0x0D;
}
