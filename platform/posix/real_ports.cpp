// Real port I/O on Linux: IN and OUT from user space after ioperm or iopl.
#include "platform/posix/real_ports.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>

namespace {

constexpr unsigned long ISA_PORT_COUNT = 0x400;  // the ISA bus decodes 10 address bits

// Each port access needs the permission that open_real_ports obtains first; without it the
// processor faults and the kernel raises SIGSEGV.
class RealPorts : public PortBus {
public:
    uint8_t read8(uint16_t port) override { return inb(port); }
    uint16_t read16(uint16_t port) override { return inw(port); }
    // outb and outw take the value first, the reverse of this interface's order.
    void write8(uint16_t port, uint8_t value) override { outb(value, port); }
    void write16(uint16_t port, uint16_t value) override { outw(value, port); }
    void delay_ms(uint32_t ms) override {
        // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500,000,000 ns.
        struct timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
        // A signal cuts the sleep short with the remainder in left, so the next turn sleeps only
        // that.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
    }
};

}  // namespace

std::unique_ptr<PortBus> open_real_ports(std::string* error) {
    // iopl is tried only after ioperm fails, so errno below is iopl's.
    if (ioperm(0, ISA_PORT_COUNT, 1) != 0 && iopl(3) != 0) {
        *error = std::string("ERROR: the system refuses access to the I/O ports (") + strerror(errno) +
                 "): KORVSET_CARD=ports needs root on Linux on a PC";
        return nullptr;
    }
    return std::make_unique<RealPorts>();
}

#else

// Without x86 port instructions this fails the same way as a refusal, so callers need no processor
// check.
std::unique_ptr<PortBus> open_real_ports(std::string* error) {
    *error = "ERROR: KORVSET_CARD=ports: this machine has no x86 I/O ports";
    return nullptr;
}

#endif
