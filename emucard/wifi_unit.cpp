// The WiFi module of the emulated card.
#include "emucard/wifi_unit.h"

namespace {
constexpr uint8_t NOT_READY = 0xFF;  // no status character ready yet
constexpr uint8_t APPLY = 0x00;      // the value written to REG_WIFI_APPLY
constexpr uint8_t STATUS_REQUEST = 0x00;
}  // namespace

std::string WifiUnit::status_text() const {
    if (state_.wifi.status) return *state_.wifi.status;
    const std::string& ssid = state_.wifi.ssid;
    if (ssid.empty()) return "not connected, no network name set";
    if (changed_) return "not connected, new settings for " + ssid + " not applied";
    return "connected to " + ssid + (state_.wifi.password.empty() ? " (open network)" : "");
}

void WifiUnit::select(uint8_t reg, bool) {
    text_reg_ = 0;
    requested_ = false;
    if (reg == card_reg::WIFI_SSID || reg == card_reg::WIFI_PASS) {
        text_reg_ = reg;
        text_.clear();
    }
}

uint8_t WifiUnit::read8(uint8_t reg) {
    if (reg != card_reg::WIFI_STATUS || !requested_) return NOT_READY;
    if (not_ready_left_ > 0) {
        --not_ready_left_;
        return NOT_READY;
    }
    return status_pos_ < status_.size() ? uint8_t(status_[status_pos_++]) : 0;
}

void WifiUnit::write8(uint8_t reg, uint8_t value) {
    if (reg == text_reg_ && text_reg_ != 0) {
        // Bytes past the card's buffer are dropped; the 0 ends the text and stores it.
        bool ssid = reg == card_reg::WIFI_SSID;
        if (value != 0) {
            if (text_.size() < (ssid ? SSID_MAX : PASSWORD_MAX)) text_ += char(value);
            return;
        }
        (ssid ? state_.wifi.ssid : state_.wifi.password) = text_;
        text_reg_ = 0;
        changed_ = true;
    } else if (reg == card_reg::WIFI_APPLY && value == APPLY) {
        changed_ = false;
    } else if (reg == card_reg::WIFI_STATUS && value == STATUS_REQUEST) {
        requested_ = true;
        status_ = status_text();
        status_pos_ = 0;
        not_ready_left_ = state_.faults.wifi_not_ready.value_or(0);
    }
}

void WifiUnit::reset() {
    // The card comes back up with the name and password it holds.
    text_reg_ = 0;
    changed_ = false;
    requested_ = false;
}
