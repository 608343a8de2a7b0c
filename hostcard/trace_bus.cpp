// The port trace.
#include "hostcard/trace_bus.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "emucard/card_state.h"
#include "hostfs/safe_open.h"

namespace {
constexpr size_t FLUSH_BYTES = 64 * 1024;
constexpr uint32_t REDACTED = 0x100;  // an out8 value that no byte has: written as "**"

// The kind takes bits 48 and up, the port bits 32 to 47 and the value the low 32, so that two
// accesses compare as one number: in16 of 0240 from port 1d1 gives 0x000301D100000240. The value's
// width leaves room for REDACTED and for any delay.
uint64_t pack(uint8_t kind, uint16_t port, uint32_t value) {
    return (uint64_t)kind << 48 | (uint64_t)port << 32 | value;
}
}  // namespace

std::unique_ptr<TraceBus> TraceBus::open(PortBus& inner, const std::string& path, std::string* error) {
    std::string problem;
    int fd = open_for_appending(path, &problem);
    if (fd < 0) {
        *error = "cannot open the trace: " + problem;
        return nullptr;
    }
    // The object owns fd from here on. The constructor is private, which std::make_unique could
    // not reach.
    return std::unique_ptr<TraceBus>(new TraceBus(inner, fd, path));
}

// Lines still held are not written here, only by finish, which sets fd_ to -1 so that the file is
// not closed twice.
TraceBus::~TraceBus() {
    if (fd_ >= 0) ::close(fd_);
}

uint8_t TraceBus::read8(uint16_t port) {
    uint8_t value = inner_->read8(port);
    record(IN8, port, value);
    return value;
}

uint16_t TraceBus::read16(uint16_t port) {
    uint16_t value = inner_->read16(port);
    record(IN16, port, value);
    return value;
}

void TraceBus::write8(uint16_t port, uint8_t value) {
    if (port == card_port::CONTROL) follow_select(value);
    // The terminating 0 stays visible: it tells where the password ends, which the count of
    // hidden bytes says anyway.
    bool secret = port == card_port::DATA_BYTE && selected_reg_ == card_reg::WIFI_PASS && value != 0;
    // Only the trace hides the byte; inner_ gets the real one. Hidden bytes in a row are equal
    // lines, so they merge into one with a count.
    record(OUT8, port, secret ? REDACTED : value);
    inner_->write8(port, value);
}

void TraceBus::follow_select(uint8_t value) {
    // The byte after a prefix is taken as the register even if it equals the prefix.
    if (!prefix_seen_ && value == card_reg::PREFIX) {
        prefix_seen_ = true;
        return;
    }
    prefix_seen_ = false;
    selected_reg_ = value;
}

void TraceBus::write16(uint16_t port, uint16_t value) {
    record(OUT16, port, value);
    inner_->write16(port, value);
}

void TraceBus::delay_ms(uint32_t ms) {
    record(DELAY, 0, ms);
    inner_->delay_ms(ms);
}

// The hot path of a polling loop: a repeat of the last line only counts.
void TraceBus::record(Kind kind, uint16_t port, uint32_t value) {
    uint64_t line = pack(kind, port, value);
    if (repeats_ != 0 && line == pending_) {
        ++repeats_;
        return;
    }
    // A different access ends the run of repeats, whose count is final only now.
    write_pending_line();
    pending_ = line;
    repeats_ = 1;
}

void TraceBus::write_pending_line() {
    if (repeats_ == 0) return;
    Kind kind = (Kind)(pending_ >> 48);
    unsigned port = (unsigned)(pending_ >> 32) & 0xFFFF;
    uint32_t value = (uint32_t)pending_;
    // The longest text, "delay 4294967295", has 16 characters, so nothing is cut and length is
    // what the buffer holds.
    char line[64];
    int length = 0;
    switch (kind) {
    case OUT8:
        length = value == REDACTED ? snprintf(line, sizeof line, "out8 %03x **", port)
                                   : snprintf(line, sizeof line, "out8 %03x %02x", port, (unsigned)value);
        break;
    case OUT16: length = snprintf(line, sizeof line, "out16 %03x %04x", port, (unsigned)value); break;
    case IN8: length = snprintf(line, sizeof line, "in8 %03x %02x", port, (unsigned)value); break;
    case IN16: length = snprintf(line, sizeof line, "in16 %03x %04x", port, (unsigned)value); break;
    case DELAY: length = snprintf(line, sizeof line, "delay %" PRIu32, value); break;
    }
    buffer_.append(line, (size_t)length);
    if (repeats_ >= 2) buffer_ += " x" + std::to_string(repeats_);
    buffer_ += '\n';
    repeats_ = 0;
    if (buffer_.size() >= FLUSH_BYTES) write_buffer();
}

void TraceBus::write_buffer() {
    size_t done = 0;
    // A write may take only part of the buffer, so the loop goes on from done; after a failure
    // nothing more is tried.
    while (done < buffer_.size() && write_errno_ == 0) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) write_errno_ = n < 0 ? errno : EIO;
        else done += (size_t)n;
    }
    // Emptied after a failure too, so that a long run does not pile up lines; finish reports the
    // error kept in write_errno_.
    buffer_.clear();
}

bool TraceBus::finish(std::string* error) {
    if (fd_ < 0) return true;
    write_pending_line();
    write_buffer();
    // Closing can bring up a write error too, but an earlier one is kept.
    if (::close(fd_) != 0 && write_errno_ == 0) write_errno_ = errno;
    fd_ = -1;
    if (write_errno_ == 0) return true;
    *error = "cannot write the trace: " + std::string(strerror(write_errno_));
    return false;
}
