// Choosing the card of a host run, and finishing the run.
#include "hostcard/host_card.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "emucard/emulated_board.h"
#include "hostcard/trace_bus.h"
#include "hostfs/atomic_file.h"  // temporary_file_of
#include "hostfs/file_lock.h"
#include "hostfs/path_walk.h"
#include "status/exit_status.h"
#include "statefile/state_file.h"

namespace {

constexpr const char EMULATED_PREFIX[] = "emulated:";
// A state file that the card starts from when it has none: every key takes its factory value.
constexpr const char FACTORY_STATE[] = "{}\n";

// The statuses that tell of a success, which a state not written back turns into a failure.
bool reports_success(int status) { return status == EXIT_OK || status == EXIT_CD_NONE_LOADED; }

// What answers before a card is open: nothing, as on an empty bus.
class AbsentBus : public PortBus {
public:
    uint8_t read8(uint16_t) override { return 0xFF; }
    uint16_t read16(uint16_t) override { return 0xFFFF; }
    void write8(uint16_t, uint8_t) override {}
    void write16(uint16_t, uint16_t) override {}
    void delay_ms(uint32_t) override {}
};

void print_error_line(const std::string& line) {
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

// Memory ran out, anywhere in the run: stop at once, before anything is written back, so that
// the state file stays as it was. Nothing unwinds: the JSON library frees a tree in a destructor
// that allocates, and an allocation that fails there would abort the process. The line is
// written without allocating; the lock dies with the process.
[[noreturn]] void stop_out_of_memory() {
    static const char line[] = "ERROR: out of memory: the run was stopped and the card's state was not saved\n";
    if (write(STDERR_FILENO, line, sizeof line - 1) < 0) { /* nothing more can be said */ }
    _exit(1);
}

std::string env_value(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// ${XDG_STATE_HOME:-$HOME/.local/state}/korvset/card.json, or "" without a home. A relative
// XDG_STATE_HOME is ignored, as the XDG base directory rules say: it would put the card's state
// in whatever folder the run starts in.
std::string default_state_path() {
    std::string state_home = env_value("XDG_STATE_HOME");
    if (state_home.empty() || state_home[0] != '/') {
        std::string home = env_value("HOME");
        if (home.empty()) return "";
        state_home = home + "/.local/state";
    }
    return state_home + "/korvset/card.json";
}

// The card that KORVSET_CARD names: the state file's path, or "" for the real ports; false with
// *error when the value names no card.
bool chosen_card(std::string* state_path, std::string* error) {
    std::string choice = env_value("KORVSET_CARD");
    if (choice.empty()) {
        *state_path = default_state_path();
        if (!state_path->empty()) return true;
        *error = "ERROR: neither XDG_STATE_HOME nor HOME is set: set KORVSET_CARD=emulated:PATH";
        return false;
    }
    if (choice.compare(0, strlen(EMULATED_PREFIX), EMULATED_PREFIX) == 0) {
        *state_path = choice.substr(strlen(EMULATED_PREFIX));
        if (!state_path->empty()) return true;
        *error = "ERROR: KORVSET_CARD=" + choice + " names no state file: use emulated:PATH";
        return false;
    }
    state_path->clear();
    if (choice == "ports") return true;
    *error = "ERROR: KORVSET_CARD=" + choice + " is not a card: use emulated:PATH or ports, or leave it unset";
    return false;
}

// Which file of the state file at state_path the trace would be, or "": appended to the card's
// own file, the trace would make it a file that no run reads; as the write-back's temporary
// file, it would be removed by the write-back.
std::string file_of_the_state(const std::string& trace, const std::string& state_path) {
    if (one_file(trace, state_path)) return "the card's state file ";
    PathTarget target;
    std::string ignored;  // a state file not found is refused later, with its reason
    bool found = find_target(state_path, &target, &ignored);
    if (found && one_file(trace, temporary_file_of(target.path))) return "the temporary file of the card's state file ";
    return "";
}

}  // namespace

struct HostCard::Impl {
    AbsentBus absent;
    std::unique_ptr<EmulatedBoard> emulated;  // the card and what sits beside it on its bus
    std::string state_path;  // the emulated card's file, as KORVSET_CARD names it
    std::string state_file;  // the file its links lead to
    FileLock state_lock;     // runs on one card take turns, from reading to write-back
    WriteBackReserve write_back_reserve;  // taken at the open, given back just before the write-back
    std::unique_ptr<PortBus> ports;
    std::unique_ptr<TraceBus> trace;
    std::string trace_path;
    std::new_handler new_handler_before = nullptr;
    PortBus* bus = &absent;
    bool open = false;

    bool open_trace(std::string* error);
    bool open_emulated(const std::string& path, std::string* error);
    bool open_card(OpenPortsFn open_ports, std::string* error);
    void release();
    bool finish_trace();
    bool write_state();
};

bool HostCard::Impl::open_trace(std::string* error) {
    trace_path = env_value("KORVSET_TRACE");
    if (trace_path.empty()) return true;
    std::string problem;
    trace = TraceBus::open(absent, trace_path, &problem);
    if (!trace) *error = "ERROR: " + trace_path + ": " + problem;
    return trace != nullptr;
}

// Everything that could stop the run, before the card is touched: the folders, a path through
// another user's link, a file this run may not lock, and a file that is not a state.
bool HostCard::Impl::open_emulated(const std::string& path, std::string* error) {
    std::string problem;
    PathTarget target;
    bool ok = make_parent_folders(path, &problem) && find_target(path, &target, &problem);
    if (ok && target.exists) {
        struct stat info;
        if (lstat(target.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !may_write_file_of(target, info.st_uid)) {
            problem = "belongs to another user of a shared folder: not used";
            ok = false;
        }
    }
    ok = ok && make_parent_folders(target.path, &problem) && state_lock.lock(target.path, FACTORY_STATE, &problem);
    CardState state;
    ok = ok && load_state_file(target.path, &state, &problem);
    if (!ok) {
        *error = "ERROR: " + path + ": " + problem;
        return false;
    }
    state_path = path;
    state_file = target.path;
    emulated = std::make_unique<EmulatedBoard>(std::move(state));
    bus = &emulated->bus();
    write_back_reserve.take(emulated->card().state());
    return true;
}

bool HostCard::Impl::open_card(OpenPortsFn open_ports, std::string* error) {
    std::string path;
    if (!chosen_card(&path, error)) return false;
    if (path.empty() && open_ports == nullptr) {
        *error = "ERROR: KORVSET_CARD=ports: the real ports cannot be used here";
        return false;
    }
    std::string trace_choice = env_value("KORVSET_TRACE");
    std::string clash = path.empty() || trace_choice.empty() ? "" : file_of_the_state(trace_choice, path);
    if (!clash.empty()) {
        *error = "ERROR: " + trace_choice + ": cannot open the trace: it is " + clash + path;
        return false;
    }
    if (!open_trace(error)) return false;
    if (!path.empty()) return open_emulated(path, error);
    ports = open_ports(error);
    bus = ports.get();
    return ports != nullptr;
}

// Back to a closed card: nothing held, nothing locked, nothing answering.
void HostCard::Impl::release() {
    bus = &absent;
    trace.reset();
    emulated.reset();
    ports.reset();
    write_back_reserve.give_back();
    state_lock.unlock();
    std::set_new_handler(new_handler_before);
}

bool HostCard::Impl::finish_trace() {
    if (!trace) return true;
    std::string problem;
    bool ok = trace->finish(&problem);
    if (!ok) print_error_line("ERROR: " + trace_path + ": " + problem);
    return ok;
}

bool HostCard::Impl::write_state() {
    if (!emulated) return true;
    write_back_reserve.give_back();
    emulated->card().end_run();
    std::string problem;
    bool ok = save_state_file(state_file, emulated->card().state(), state_lock, &problem);
    if (!ok) print_error_line("ERROR: " + state_path + ": the card's state was not saved: " + problem);
    return ok;
}

HostCard::HostCard() : impl_(std::make_unique<Impl>()) {}
HostCard::~HostCard() {
    if (impl_->open) impl_->release();  // never closed: nothing is written back
}

bool HostCard::open(OpenPortsFn open_ports, std::string* error) {
    Impl& card = *impl_;
    if (card.open) return true;
    card.new_handler_before = std::set_new_handler(stop_out_of_memory);
    if (!card.open_card(open_ports, error)) {
        card.release();
        return false;
    }
    if (card.trace) {
        card.trace->pass_to(*card.bus);
        card.bus = card.trace.get();
    }
    card.open = true;
    return true;
}

PortBus& HostCard::bus() { return *impl_->bus; }

int HostCard::close(int status) {
    Impl& card = *impl_;
    if (!card.open) return status;
    card.open = false;
    bool ok = card.finish_trace();
    ok = card.write_state() && ok;
    card.release();
    return ok || !reports_success(status) ? status : 1;
}
