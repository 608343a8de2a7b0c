// The CD-ROM drive of the emulated card: its image list, loading by number or by name, and
// the status of the command in progress. A command runs on the card's own clock: its status
// reads 0x01 until the clock has passed the command's duration.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "emucard/card_state.h"
#include "emucard/register_unit.h"

// The registers the drive answers on, as the board that holds it places them.
struct CdRegisters {
    uint8_t status;
    uint8_t error;
    uint8_t list;
    uint8_t load;
    uint8_t name;
};

class CdUnit : public RegisterUnit {
public:
    // Time a command takes, in milliseconds of the card's clock.
    static constexpr uint64_t LIST_MS = 300;
    static constexpr uint64_t LOAD_MS = 500;

    // cd and timeout_fault (the state file's fault "timeout") are the drive's part of the
    // card's state; clock_ms is the card's clock.
    CdUnit(CdState& cd, bool& timeout_fault, const uint64_t& clock_ms, const CdRegisters& regs)
        : cd_(cd), timeout_fault_(timeout_fault), clock_ms_(clock_ms), regs_(regs) {}

    void select(uint8_t reg, bool prefixed) override;
    uint8_t read8(uint8_t reg) override;
    void write8(uint8_t reg, uint8_t value) override;
    void reset() override;

    // The images the drive holds now: the "drive" folder's .iso and .cue files sorted by
    // name (a relative folder found from drive_base), or else the "images" list. False with
    // *error, the card's text naming the folder, when the folder cannot be read.
    static bool images_on_drive(const CdState& cd, std::vector<std::string>* images, std::string* error);

private:
    enum class Command : uint8_t { NONE, LIST, LOAD };

    // Start a command: its outcome is decided now and takes effect when it finishes. False
    // when another one is still running.
    bool start(Command command, uint64_t duration_ms, size_t load_number);
    // Load the image that bears the name just written.
    void start_load_by_name();
    // What the name register reads: the loaded image's name, empty when none or past the list.
    std::string loaded_name() const;
    // Finish the command in progress once its time has passed.
    void settle();

    CdState& cd_;
    bool& timeout_fault_;
    const uint64_t& clock_ms_;
    const CdRegisters regs_;

    // The command in progress and the outcome it will have.
    Command running_ = Command::NONE;
    bool never_finishes_ = false;           // the "timeout" fault
    uint64_t finish_at_ = 0;                // on the card's clock
    std::optional<std::string> will_fail_;  // the failure's text, when the command fails
    size_t will_load_ = 0;                  // image number (1 = first), 0 = unload
    std::vector<std::string> will_list_;    // the images when it started

    uint8_t status_ = 0x00;         // of the last command that finished
    std::string error_;             // the card's text of the last failure
    std::string list_bytes_;        // the last list: each name and its 0, then 0x04
    bool list_ready_ = false;       // finished, waiting for the select that delivers it
    bool delivering_ = false;       // the list register gives list_bytes_ from list_pos_ on
    size_t list_pos_ = 0;

    std::string text_;              // the error or the name register's text, as selected
    size_t text_pos_ = 0;           // its next byte
    std::string name_written_;      // bytes of the name register received since its select
    bool name_open_ = false;        // a name is coming in: its 0 starts the load
};
