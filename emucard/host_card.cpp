// Choosing the card of a host run, and finishing the run.
#include "emucard/host_card.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "emucard/atomic_file.h"
#include "emucard/chaos_card.h"
#include "emucard/device_bus.h"
#include "emucard/emulated_card.h"
#include "emucard/emulated_gus.h"
#include "emucard/state_file.h"
#include "emucard/trace_bus.h"

namespace {

// Picks the card from the environment and gives the program one PortBus to talk to. An emulated
// run is built in layers: the devices, then the chaos fault if the state asks for it, then the
// trace if one is wanted. Real ports take the place of the first two. The bus pointer names the
// outermost layer, and the absent bus before open() and after close(). The state lock is held from
// before the state is read until close() has written it back.
constexpr const char EMULATED_PREFIX[] = "emulated:";

// What answers before a card is open: nothing, as on an empty bus.
class AbsentBus : public PortBus {
public:
    uint8_t read8(uint16_t) override { return 0xFF; }
    uint16_t read16(uint16_t) override { return 0xFFFF; }
    void write8(uint16_t, uint8_t) override {}
    void write16(uint16_t, uint16_t) override {}
    void delay_ms(uint32_t) override {}
};

// Unset and set-to-empty look the same to callers, so an empty KORVSET_CARD picks the default card
// and an empty KORVSET_TRACE keeps no trace.
std::string env_value(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// ${XDG_STATE_HOME:-$HOME/.local/state}/korvset/card.json, or "" without a home.
std::string default_state_path() {
    std::string state_home = env_value("XDG_STATE_HOME");
    if (state_home.empty()) {
        std::string home = env_value("HOME");
        if (home.empty()) return "";
        state_home = home + "/.local/state";
    }
    return state_home + "/korvset/card.json";
}

void print_error_line(const std::string& line) {
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

}  // namespace

// Members are destroyed in reverse order, so a layer declared after the one it refers to goes
// first: the trace before the ports and chaos, chaos before the devices, the GUS before the card
// whose state it uses.
struct HostCard::Impl {
    AbsentBus absent;
    std::unique_ptr<EmulatedCard> emulated;
    std::unique_ptr<EmulatedGus> gus;  // beside the card, on the card's GUS port
    DeviceBus devices;                 // the emulated card and what it emulates beside it
    std::unique_ptr<ChaosCard> chaos;  // around the devices, for the fault "chaos"
    std::string state_path;            // the emulated card's file
    bool create_state_folder = false;  // the default path's folder may not exist yet
    FolderLock state_lock;             // runs on one card take turns, from reading to write-back
    std::unique_ptr<PortBus> ports;
    std::unique_ptr<TraceBus> trace;
    std::string trace_path;
    PortBus* bus = &absent;
    bool open = false;

    bool open_emulated(const std::string& path, std::string* error);
    bool finish_trace();
    bool write_state();
};

bool HostCard::Impl::open_emulated(const std::string& path, std::string* error) {
    CardState state;
    std::string problem;
    // Without the folder there is nothing to lock, and the write-back will say why.
    if (create_state_folder) make_parent_folders(path, &problem);
    state_lock.lock(path);
    // A missing file is no failure here: the load then yields a default state, so a first run
    // works.
    if (!load_state_file(path, &state, &problem)) {
        state_lock.unlock();
        *error = "ERROR: " + path + ": " + problem;
        return false;
    }
    state_path = path;
    emulated = std::make_unique<EmulatedCard>(std::move(state));
    gus = std::make_unique<EmulatedGus>(emulated->state());
    // Replaces the whole bus, so no pointer attached by an earlier open stays behind. Attaching
    // passes plain pointers; Impl keeps the ownership.
    devices = DeviceBus();
    devices.attach(emulated.get());
    devices.attach(gus.get());
    bus = &devices;
    // Tests whether a value is present, not what it is: "chaos": 0 in the state file also turns
    // the fault on.
    if (emulated->state().faults.chaos) {
        chaos = std::make_unique<ChaosCard>(devices, *emulated->state().faults.chaos);
        bus = chaos.get();
    }
    return true;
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
    // Must come before the save, which reads the state that the card holds at that moment.
    emulated->end_run();
    std::string problem;
    // The folder is tried again because open_emulated() ignores a failure to make it. If it fails
    // here, the save is skipped and problem keeps the folder's reason.
    bool ok = (!create_state_folder || make_parent_folders(state_path, &problem)) &&
              save_state_file(state_path, emulated->state(), state_lock, &problem);
    if (!ok) print_error_line("ERROR: " + state_path + ": the card's state was not saved: " + problem);
    return ok;
}

HostCard::HostCard() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete. It does not call close(), so the write-back is up to the
// caller.
HostCard::~HostCard() = default;

bool HostCard::open(OpenPortsFn open_ports, std::string* error) {
    Impl& card = *impl_;
    if (card.open) return true;
    std::string choice = env_value("KORVSET_CARD");
    bool ok;
    if (choice.empty()) {
        std::string path = default_state_path();
        if (path.empty()) {
            *error = "ERROR: neither XDG_STATE_HOME nor HOME is set: set KORVSET_CARD=emulated:PATH";
            return false;
        }
        card.create_state_folder = true;
        ok = card.open_emulated(path, error);
    } else if (choice.compare(0, strlen(EMULATED_PREFIX), EMULATED_PREFIX) == 0) {
        std::string path = choice.substr(strlen(EMULATED_PREFIX));
        if (path.empty()) {
            *error = "ERROR: KORVSET_CARD=" + choice + " names no state file: use emulated:PATH";
            return false;
        }
        ok = card.open_emulated(path, error);
    } else if (choice == "ports") {
        if (open_ports == nullptr) {
            *error = "ERROR: KORVSET_CARD=ports: the real ports cannot be used here";
            return false;
        }
        card.ports = open_ports(error);
        // Null when the ports were refused; the failure branch below points the bus back at
        // absent.
        card.bus = card.ports.get();
        ok = card.ports != nullptr;
    } else {
        *error = "ERROR: KORVSET_CARD=" + choice + " is not a card: use emulated:PATH or ports, or leave it unset";
        return false;
    }
    if (!ok) {
        card.bus = &card.absent;
        card.chaos.reset();
        card.gus.reset();
        card.emulated.reset();
        card.state_lock.unlock();
        return false;
    }

    std::string trace_path = env_value("KORVSET_TRACE");
    if (!trace_path.empty()) {
        std::string problem;
        // Wraps the bus chosen so far, so the trace sits outside chaos, next to the program.
        card.trace = TraceBus::open(*card.bus, trace_path, &problem);
        if (!card.trace) {
            *error = "ERROR: " + trace_path + ": " + problem;
            card.bus = &card.absent;
            card.chaos.reset();
            card.gus.reset();
            card.emulated.reset();
            card.state_lock.unlock();
            card.ports.reset();
            return false;
        }
        card.trace_path = trace_path;
        card.bus = card.trace.get();
    }
    // Set last, so close() after a failed open writes nothing.
    card.open = true;
    return true;
}

PortBus& HostCard::bus() { return *impl_->bus; }

int HostCard::close(int status) {
    Impl& card = *impl_;
    if (!card.open) return status;
    card.open = false;
    bool ok = card.finish_trace();
    // write_state() stands left of && so that it runs even when the trace failed.
    ok = card.write_state() && ok;
    card.state_lock.unlock();
    card.bus = &card.absent;
    // A failed trace or save turns 0 into 1, while a status of 3 stays 3.
    return (ok || status != 0) ? status : 1;
}
