// The ULTRASND check and the GUS probe.
#include "envcheck/ultrasnd.h"

#include "card/card_io.h"
#include "envcheck/env_value.h"
#include "platform/port_io.h"
#include "runtime/rt.h"

namespace {

const char* const ULTRASND = "ULTRASND";

// GF1 ports, relative to the GUS base port.
constexpr uint16_t GUS_MIX_CONTROL = 0x000;
constexpr uint16_t GUS_REGISTER_SELECT = 0x103;
constexpr uint16_t GUS_DATA_LOW = 0x104;   // 16-bit data
constexpr uint16_t GUS_DATA_HIGH = 0x105;  // 8-bit data
constexpr uint16_t GUS_DRAM_IO = 0x107;

// GF1 global registers.
constexpr uint8_t GF1_DRAM_ADDRESS_LOW = 0x43;
constexpr uint8_t GF1_DRAM_ADDRESS_HIGH = 0x44;
constexpr uint8_t GF1_RESET = 0x4C;

constexpr uint8_t PROBE_BYTE = 0xDD;
constexpr uint8_t MIX_LINE_IN_OUT_LATCHES = 0x08;  // line in and out on, mic off, IRQ and DMA latches on
constexpr uint8_t RESET_GF1_RUNNING = 0x01;         // DACs and GF1 interrupts stay off

// Write 0xDD to DRAM location 0 and read it back.
bool gus_probe(uint16_t port) {
    port_write8((uint16_t)(port + GUS_REGISTER_SELECT), GF1_DRAM_ADDRESS_LOW);
    port_write16((uint16_t)(port + GUS_DATA_LOW), 0);
    port_write8((uint16_t)(port + GUS_REGISTER_SELECT), GF1_DRAM_ADDRESS_HIGH);
    port_write16((uint16_t)(port + GUS_DATA_LOW), 0);
    port_write8((uint16_t)(port + GUS_DRAM_IO), PROBE_BYTE);
    return port_read8((uint16_t)(port + GUS_DRAM_IO)) == PROBE_BYTE;
}

// Leave the GF1 running with its line input and output on.
void gus_start(uint16_t port) {
    port_write8((uint16_t)(port + GUS_MIX_CONTROL), MIX_LINE_IN_OUT_LATCHES);
    port_write8((uint16_t)(port + GUS_REGISTER_SELECT), GF1_RESET);
    port_write8((uint16_t)(port + GUS_DATA_HIGH), RESET_GF1_RUNNING);
}

}  // namespace

void print_ultrasnd_help() {
    rt_puts_err("ERROR: In GUS mode but no ULTRASND variable set or is malformed!\n"
                "The ULTRASND environment variable must be set in the following format:\n"
                "\tset ULTRASND=xxx,y,n,z,n\n"
                "Where xxx = port, y = DMA, z = IRQ. n is ignored.\n"
                "Port is set via /gusport xxx option; DMA and IRQ configued via jumper.\n");
}

bool parse_ultrasnd_port(EnvValue* value, uint16_t* port) {
    env_skip_space(value);
    bool negative = env_peek(value) == '-';
    if (negative || env_peek(value) == '+') env_advance(value);
    bool digits = false;
    if (env_peek(value) == '0') {  // a lone 0 before the x is already a number
        digits = true;
        env_advance(value);
        if (env_peek(value) == 'x' || env_peek(value) == 'X') env_advance(value);
    }
    if (env_skip_run(value, '0')) digits = true;  // leading zeros add nothing, a window at a time
    uint32_t number = 0;
    for (int digit; (digit = rt_digit_value(env_peek(value))) < 16; env_advance(value)) {
        digits = true;
        if (number <= 0xFFFF) number = number * 16 + (uint32_t)digit;  // past 16 bits it stays too wide
    }
    if (!digits || number > 0xFFFF) return false;
    *port = (uint16_t)(negative ? 0x10000 - number : number);
    return true;
}

uint8_t check_ultrasnd(bool apply) {
    EnvValue value;
    if (!env_open(&value, ULTRASND)) {
        print_ultrasnd_help();
        return ULTRASND_NOT_SET;
    }
    uint16_t port;
    if (!parse_ultrasnd_port(&value, &port)) {
        print_ultrasnd_help();
        return ULTRASND_BAD;
    }
    if (apply) {
        card_write16(REG_GUS_PORT, port);
    } else if (card_read16(REG_GUS_PORT) != port) {
        print_ultrasnd_help();
        return ULTRASND_BAD;
    }
    if (!gus_probe(port)) {
        rt_errf("ERROR: Card not responding to GUS commands on port %x\n", port);
        return ULTRASND_NO_ANSWER;
    }
    rt_outf("GUS-like card detected on port %x...\n", port);
    gus_start(port);
    return ULTRASND_OK;
}
