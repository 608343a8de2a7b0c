// The WiFi module of the emulated card: the network name and password as the card received
// them, the apply command, and the status text it streams on request.
#pragma once
#include <stdint.h>

#include <string>

#include "emucard/card_state.h"
#include "emucard/register_unit.h"

class WifiUnit : public RegisterUnit {
public:
    static constexpr size_t SSID_MAX = 32;      // bytes the card keeps of a name
    static constexpr size_t PASSWORD_MAX = 63;  // and of a password

    explicit WifiUnit(CardState& state) : state_(state) {}

    void select(uint8_t reg, bool prefixed) override;
    uint8_t read8(uint8_t reg) override;
    void write8(uint8_t reg, uint8_t value) override;
    void reset() override;

    // The status text: the state file's "status" when it has one, else what the card makes
    // of its name and whether the last one written was applied.
    std::string status_text() const;

private:
    CardState& state_;

    uint8_t text_reg_ = 0;     // REG_WIFI_SSID or REG_WIFI_PASS while a text comes in
    std::string text_;         // its bytes so far
    bool changed_ = false;     // a name or password written and not yet applied

    bool requested_ = false;   // the status was asked for since REG_WIFI_STATUS was opened
    std::string status_;       // the text being streamed
    size_t status_pos_ = 0;
    uint32_t not_ready_left_ = 0;
};
