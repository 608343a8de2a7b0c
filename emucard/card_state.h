// Everything the emulated card knows: the contents of its state file, in memory.
#pragma once
#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

// The card's ports.
namespace card_port {
constexpr uint16_t CONTROL = 0x1D0;    // prefix and register numbers
constexpr uint16_t DATA_WORD = 0x1D1;  // 16-bit registers
constexpr uint16_t DATA_BYTE = 0x1D2;  // 8-bit registers, strings and streams
}  // namespace card_port

// Register numbers the card decodes besides its settings, and the bytes it speaks.
namespace card_reg {
constexpr uint8_t PREFIX = 0xCC;  // opens a command sequence on the control port
constexpr uint8_t ID = 0xDD;      // identification byte
constexpr uint8_t TRIGGER = 0xFF; // the value that fires a command register

constexpr uint8_t MAGIC = 0x00;
constexpr uint8_t PROTOCOL = 0x01;
constexpr uint8_t FW_VERSION = 0x02;
constexpr uint8_t MODE = 0x03;
constexpr uint8_t WIFI_SSID = 0x51;
constexpr uint8_t WIFI_PASS = 0x52;
constexpr uint8_t WIFI_APPLY = 0x53;
constexpr uint8_t WIFI_STATUS = 0x54;
constexpr uint8_t CD_STATUS = 0x61;
constexpr uint8_t CD_ERROR = 0x62;
constexpr uint8_t CD_LIST = 0x63;
constexpr uint8_t CD_LOAD = 0x64;
constexpr uint8_t CD_NAME = 0x65;
constexpr uint8_t DEFAULTS = 0xE0;
constexpr uint8_t SAVE = 0xE1;
constexpr uint8_t REBOOT = 0xE2;
constexpr uint8_t HW_TYPE = 0xF0;
constexpr uint8_t FLASH = 0xFF;
}  // namespace card_reg

// One of the settings registers: its state-file name, number, width and factory value.
struct SettingInfo {
    const char* name;
    uint8_t reg;
    uint8_t bits;  // 8 or 16
    uint16_t factory;
};

constexpr size_t SETTING_COUNT = 31;
extern const SettingInfo SETTINGS[SETTING_COUNT];

// Values of the settings registers, in the order of SETTINGS.
using SettingValues = std::array<uint16_t, SETTING_COUNT>;
SettingValues factory_settings();

// The CD-ROM drive on the card's USB port.
struct CdState {
    std::vector<std::string> images;    // used when drive is not set
    std::optional<std::string> drive;   // a folder whose .iso and .cue files are the images
    std::string drive_base = ".";       // where a relative drive is found: the state file's folder
    uint32_t loaded = 0;                // 1 = first image, 0 = none; past 255 too
    std::optional<std::string> error;   // when set, every CD command fails with this text
};

struct WifiState {
    std::string ssid;
    std::string password;
    std::optional<std::string> status;  // when set, the status text the card sends
};

struct GusState {
    bool answers = true;  // false: the DRAM probe finds nothing
};

enum class FlashFault : uint8_t { NONE, NO_PROGRAMMING_MODE, STOP_ACKING, NOT_DONE };

// Misbehaviour asked for by the state file; all off by default.
constexpr uint32_t DEFAULT_BOOT_READS = 1000;

struct CardFaults {
    bool reboot_dead = false;                // a reboot never comes back
    uint32_t boot_reads = DEFAULT_BOOT_READS;  // reads answered 0xFF after a reboot
    bool cd_timeout = false;                 // the next CD command never finishes
    std::optional<uint32_t> wifi_not_ready;  // 0xFF bytes before the first status character
    FlashFault flash = FlashFault::NONE;
    std::optional<uint32_t> chaos;           // seed of a chaos card (emucard/chaos_card.h)
};

struct CardState {
    bool present = true;
    uint8_t protocol = 4;
    std::string firmware = "4.0.2 emulated";
    uint8_t hardware = 1;
    uint8_t mode = 1;  // GUS
    SettingValues registers = factory_settings();
    SettingValues flash = factory_settings();
    CdState cd;
    WifiState wifi;
    GusState gus;
    CardFaults faults;
};

// Index in SETTINGS of the setting with this state-file name, or -1.
int setting_index_by_name(const std::string& name);
