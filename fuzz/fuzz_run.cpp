// Fuzz target: a whole run from arbitrary argument bytes against the emulated card. The first
// byte chooses the card (its mode, a protocol mismatch, no card, a console); the rest are the
// argument words, separated by NUL bytes. Every run must end, with a documented status.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_platform.h"

namespace {

constexpr size_t WORDS_MAX = 64;

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t card = data[0];
    CardState state;
    state.mode = card & 0x07;  // 0 is a mode the program does not know
    if (card & 0x08) state.protocol = 3;
    if (card & 0x10) state.present = false;
    bool console = card & 0x20;

    std::vector<std::string> words(1);
    for (size_t i = 1; i < size && words.size() <= WORDS_MAX; ++i) {
        if (data[i] == 0) words.emplace_back();
        else words.back() += (char)data[i];
    }
    if (size == 1) words.clear();

    FuzzRun run = run_program(words, state, console);
    check(documented_status(run.exit_status));
    return 0;
}
