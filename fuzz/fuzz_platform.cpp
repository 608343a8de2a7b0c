// The platform interface for the whole-run fuzz target. plat_exit jumps back to run_program:
// the core holds no resources and has no destructors to skip.
#include "fuzz/fuzz_platform.h"

#include <setjmp.h>

#include <memory>

#include "card/detect.h"
#include "cli/requests.h"
#include "console/paging.h"
#include "platform/platform.h"  // korvset_main
#include "emucard/device_bus.h"
#include "emucard/emulated_card.h"
#include "platform/platform.h"
#include "platform/port_io.h"
#include "runtime/rt.h"

namespace {

constexpr uint16_t CONSOLE_DEVICE_INFO = 0x80D3;
constexpr uint16_t FILE_DEVICE_INFO = 0x0002;

struct Machine {
    PortBus* bus = nullptr;
    bool console = false;
    FuzzRun result;
    jmp_buf exit_point;
};

Machine machine;

// The program-wide values of the core, as a fresh start has them.
void reset_core() {
    rt_streams_reset();
    current_mode = hardware_type = 0;
    requested_mode = save_requested = env_apply = wifi_changed = 0;
    paging_enabled = page_rows = lines_printed = 0;
}

}  // namespace

FuzzRun run_program(const std::vector<std::string>& words, const CardState& state, bool console) {
    EmulatedCard card(state);
    DeviceBus bus;
    bus.attach(&card);
    machine.bus = &bus;
    machine.console = console;
    machine.result = FuzzRun();
    reset_core();

    std::vector<std::string> texts = words;
    texts.insert(texts.begin(), "C:\\KORVSET.EXE");
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(&t[0]);
    argv.push_back(nullptr);
    if (setjmp(machine.exit_point) == 0) rt_exit(korvset_main((int)texts.size(), argv.data()));
    machine.bus = nullptr;
    return machine.result;
}

PlatWrite plat_write(uint8_t, const char*, uint16_t len) {
    machine.result.output_bytes += len;
    return PLAT_WRITE_DONE;
}

uint16_t plat_stdout_device_info() { return machine.console ? CONSOLE_DEVICE_INFO : FILE_DEVICE_INFO; }
uint8_t plat_bios_columns() { return 80; }
uint16_t plat_bios_video_buffer_size() { return 4096; }
uint8_t plat_read_key() { return ' '; }
bool plat_getenv(const char*, char*, uint16_t, uint32_t) { return false; }
int16_t plat_open_read(const char*) { return -1; }  // the fuzzer's words never name host files
int16_t plat_read(int16_t, uint8_t*, uint16_t) { return -1; }
bool plat_seek_start(int16_t) { return false; }
void plat_close(int16_t) {}
void plat_hold_break() {}
void plat_release_break() {}
void plat_delay_ms(uint16_t ms) { machine.bus->delay_ms(ms); }

void plat_exit(uint8_t status) {
    machine.result.exit_status = status;
    longjmp(machine.exit_point, 1);
}

void port_write8(uint16_t port, uint8_t value) {
    ++machine.result.port_accesses;
    machine.bus->write8(port, value);
}
void port_write16(uint16_t port, uint16_t value) {
    ++machine.result.port_accesses;
    machine.bus->write16(port, value);
}
uint8_t port_read8(uint16_t port) {
    ++machine.result.port_accesses;
    return machine.bus->read8(port);
}
uint16_t port_read16(uint16_t port) {
    ++machine.result.port_accesses;
    return machine.bus->read16(port);
}
