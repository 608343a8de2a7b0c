// The port trace: a bus that passes every access on and appends it to a file, one a line
// ("out8 1d0 cc", "in16 1d1 0240", "delay 100"), a run of identical lines written once with
// " x" and the count. The bytes of a WiFi password show as "**" ("out8 1d2 **"): the trace
// is a debugging aid that gets passed around, and must not carry the secret.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "hostbus/port_bus.h"

class TraceBus : public PortBus {
public:
    // Open path for appending, without blocking and, in a shared folder, without following
    // another user's link or writing another user's file (open_for_appending); nullptr with
    // *error (what failed and why) when it cannot be.
    static std::unique_ptr<TraceBus> open(PortBus& inner, const std::string& path, std::string* error);
    ~TraceBus() override;

    // Pass the accesses on to inner from now on: the trace is opened before the card is.
    void pass_to(PortBus& inner) { inner_ = &inner; }

    uint8_t read8(uint16_t port) override;
    uint16_t read16(uint16_t port) override;
    void write8(uint16_t port, uint8_t value) override;
    void write16(uint16_t port, uint16_t value) override;
    void delay_ms(uint32_t ms) override;

    // Write out the lines still held and close the file; false with *error on a failed write.
    bool finish(std::string* error);

private:
    enum Kind : uint8_t { OUT8, OUT16, IN8, IN16, DELAY };

    TraceBus(PortBus& inner, int fd, std::string path) : inner_(&inner), fd_(fd), path_(std::move(path)) {}

    void record(Kind kind, uint16_t port, uint32_t value);
    // Follow the register selects on the control port, as the card decodes them.
    void follow_select(uint8_t value);
    void write_pending_line();
    void write_buffer();

    PortBus* inner_;
    int fd_;
    std::string path_;
    std::string buffer_;      // lines not yet written to the file
    uint64_t pending_ = 0;    // the last line, packed as kind, port and value
    uint64_t repeats_ = 0;    // how many times in a row it came; 0 before the first access
    int write_errno_ = 0;     // the first failed write
    uint8_t selected_reg_ = 0;  // the register the data port goes to
    bool prefix_seen_ = false;  // the control prefix came last on the control port
};
