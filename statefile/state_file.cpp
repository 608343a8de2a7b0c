// The emulated card's state file on disk: read without blocking, written back atomically.
#include "statefile/state_file.h"

#include <nlohmann/json.hpp>

#include "hostfs/atomic_file.h"
#include "hostfs/path_walk.h"  // folder_of
#include "hostfs/regular_file.h"

namespace {

// What the write-back needs beyond the state as it will be written: what a run may add to the
// state (texts of at most 255 bytes, a few numbers), the text's growth while it is written, and
// the copies the JSON library makes of a growing object's values; a fixed part and three bytes
// for each byte of the state's text.
constexpr size_t WRITE_BACK_MARGIN = 1 << 20;
constexpr size_t WRITE_BACK_MARGIN_PER_BYTE = 3;

// Why a state whose file would take size bytes cannot be written: a later run would refuse
// the file (load_state_file).
std::string too_large(size_t size) {
    return "the state takes " + std::to_string(size) + " bytes as written, more than the " +
           std::to_string(STATE_FILE_MAX >> 20) + " MiB a state file may hold";
}

// Why the file's text could not be read, as a state file's problem.
std::string read_problem(const FileRefusal& refusal) {
    switch (refusal.kind) {
    case FileRefusal::NOT_REGULAR: return "not a regular file";
    case FileRefusal::TOO_LARGE: return "larger than " + std::to_string(STATE_FILE_MAX >> 20) + " MiB: not a state file";
    default: return "cannot read: " + refusal.reason();
    }
}

}  // namespace

bool load_state_file(const std::string& path, CardState* state, std::string* error) {
    std::string text;
    FileRefusal refusal;
    CardState read;  // no such file: a card fresh from the factory
    if (!read_regular_file(path, STATE_FILE_MAX, &text, &refusal)) {
        if (!refusal.missing()) {
            *error = read_problem(refusal);
            return false;
        }
    } else if (!card_state_from_text(text, &read, error)) {
        return false;
    }
    // A state its write-back would make a file that every later run refuses is refused now.
    size_t written = card_state_file_text(read).size();
    if (written > STATE_FILE_MAX) {
        *error = too_large(written);
        return false;
    }
    read.cd.drive_base = folder_of(path);  // a relative "drive" is found from there
    *state = std::move(read);
    return true;
}

bool save_state_file(const std::string& path, const CardState& state, const FileLock& lock,
                     std::string* error) {
    std::string text = card_state_file_text(state);
    if (text.size() > STATE_FILE_MAX) {
        *error = too_large(text.size()) + ": not written";
        return false;
    }
    return replace_file_atomically(path, text, lock, error);
}

struct WriteBackReserve::Held {
    StateJson doc;
    std::string text;
    std::unique_ptr<char[]> margin;
};

WriteBackReserve::WriteBackReserve() = default;
WriteBackReserve::~WriteBackReserve() { give_back(); }

void WriteBackReserve::take(const CardState& state) {
    give_back();
    held_ = std::make_unique<Held>();
    held_->doc = card_state_to_json(state);
    held_->text = held_->doc.dump(2, ' ', false, StateJson::error_handler_t::replace);
    held_->margin.reset(new char[WRITE_BACK_MARGIN + WRITE_BACK_MARGIN_PER_BYTE * held_->text.size()]);
}

// The text and the margin first: freeing the tree allocates.
void WriteBackReserve::give_back() {
    if (!held_) return;
    std::string().swap(held_->text);
    held_->margin.reset();
    held_->doc = nullptr;
    held_.reset();
}
