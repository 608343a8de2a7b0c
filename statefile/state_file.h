// The emulated card's state file: read with full validation and written back atomically after
// every run.
#pragma once
#include <stddef.h>

#include <memory>
#include <string>

#include "emucard/card_state.h"
#include "hostfs/file_lock.h"
#include "statefile/state_schema.h"

// The largest state file read, and written: far above any real state, and a bound on what a
// wrong file (a device, a huge log) can make a run read.
constexpr size_t STATE_FILE_MAX = 1 << 20;

// Read the state file at path. A file that does not exist gives the factory state; anything
// but a regular file of at most STATE_FILE_MAX bytes is refused without blocking, and so is a
// state that would be written back larger than that (a compact list of bytes grows when it is
// written one a line), so that no run writes a file the next one refuses. On failure
// *error holds the problem (without the path) on one short line, quoting at most a short
// excerpt of the file, and nothing was changed.
bool load_state_file(const std::string& path, CardState* state, std::string* error);

// Replace the file at path with the state (through a symbolic link, its target): the new
// text goes to a temporary file in the same folder, is synced, then renamed over the old one.
// A new file gets mode 0600, a replaced one keeps its mode; a read-only one is refused, and so
// is a state whose text would pass STATE_FILE_MAX. lock is the file's lock when the caller
// holds it (see replace_file_atomically).
bool save_state_file(const std::string& path, const CardState& state, const FileLock& lock,
                     std::string* error);

// The memory a write-back of the state needs, set aside while the card is open, so that a run
// that got that far never loses its write-back for want of memory: take it when the card is
// opened, give it back just before save_state_file. It holds the state as the write-back will
// build it (the run adds little to it) and a margin for the rest.
class WriteBackReserve {
public:
    WriteBackReserve();
    ~WriteBackReserve();
    WriteBackReserve(const WriteBackReserve&) = delete;
    WriteBackReserve& operator=(const WriteBackReserve&) = delete;

    void take(const CardState& state);
    void give_back();

private:
    struct Held;
    std::unique_ptr<Held> held_;
};
