// The C++ entry of the DOS program: builds argv from the PSP and runs the driver.
#include "platform/dos/dos_int.h"  // dos_psp, far_read8, dos_catch_ctrl_c
#include "platform/platform.h"      // korvset_main, plat_exit

#if defined(__wasm__)
Psp dos_psp;
#endif

namespace {

constexpr uint16_t TAIL_MAX = 127;         // PSP:81h to PSP:FFh
constexpr uint16_t WORDS_MAX = TAIL_MAX / 2 + 1;
constexpr uint16_t PROGRAM_PATH_MAX = 128;

char tail_words[TAIL_MAX + 1];  // the words, each 0-terminated, quotes removed
char program_path[PROGRAM_PATH_MAX];
char* word_list[1 + WORDS_MAX + 1];

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Split the command tail into words: blanks and tabs separate words, and a double-quoted
// stretch belongs to the word it is in, without its quotes. Returns the word count.
int split_tail(char** words) {
    uint16_t len = dos_psp.tail_length < TAIL_MAX ? dos_psp.tail_length : TAIL_MAX;
    const char* tail = dos_psp.tail;
    uint16_t at = 0, out = 0;
    int count = 0;
    for (;;) {
        while (at < len && is_blank(tail[at])) ++at;
        if (at >= len || tail[at] == '\r') break;
        words[count++] = &tail_words[out];
        bool quoted = false;
        for (; at < len && tail[at] != '\r' && (quoted || !is_blank(tail[at])); ++at) {
            if (tail[at] == '"') quoted = !quoted;
            else tail_words[out++] = tail[at];
        }
        tail_words[out++] = 0;
    }
    return count;
}

// The program's own path follows the environment block: its strings, an empty string,
// the word 0001h, then the path. Left empty when DOS gives no environment or no path.
void read_program_path() {
    uint16_t env = dos_psp.environment_segment;
    if (!env) return;
    uint16_t at = 0;
    while (at < ENVIRONMENT_SIZE_MAX && far_read8(env, at) != 0) at = environment_skip_string(env, at);
    if (at >= ENVIRONMENT_SIZE_MAX || far_read16(env, uint16_t(at + 1)) != 1) return;
    at = uint16_t(at + 3);
    for (uint16_t n = 0; n + 1 < PROGRAM_PATH_MAX; ++n) {
        char c = char(far_read8(env, uint16_t(at + n)));
        if (!c) break;
        program_path[n] = c;
    }
}

}  // namespace

// Called by crt0 once the stack and .bss are ready.
extern "C" uint8_t dos_start() {
    dos_catch_ctrl_c();
    read_program_path();
    word_list[0] = program_path;
    int argc = 1 + split_tail(&word_list[1]);
    plat_exit(korvset_main(argc, word_list));
}
