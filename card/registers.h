// The card's register map: every register number the program uses, with its width.
#pragma once
#include <stdint.h>

// Control ports (fixed, not configurable).
constexpr uint16_t PORT_CONTROL = 0x1D0;    // byte writes: prefix and register numbers
constexpr uint16_t PORT_DATA_WORD = 0x1D1;  // word data of the 16-bit registers
constexpr uint16_t PORT_DATA_BYTE = 0x1D2;  // byte data, strings, status and streams

constexpr uint8_t CONTROL_PREFIX = 0xCC;
constexpr uint8_t CARD_ID = 0xDD;
constexpr uint32_t WAIT_READ_LIMIT = 6000000;  // reads, not time
constexpr uint16_t CARD_STRING_MAX = 255;
constexpr uint8_t PROTOCOL_VERSION = 4;
constexpr uint8_t COMMAND_TRIGGER = 0xFF;  // value written to the command registers

//                                          width    direction
constexpr uint8_t REG_MAGIC = 0x00;        // 8      R, prefix
constexpr uint8_t REG_PROTOCOL = 0x01;     // 8      R
constexpr uint8_t REG_FW_VERSION = 0x02;   // text   R, prefix
constexpr uint8_t REG_MODE = 0x03;         // 8      R; W with prefix
constexpr uint8_t REG_GUS_PORT = 0x04;     // 16     R, W
constexpr uint8_t REG_OPL_PORT = 0x05;     // 16     R, W
constexpr uint8_t REG_SB_PORT = 0x06;      // 16     R, W
constexpr uint8_t REG_MPU_PORT = 0x07;     // 16     R, W
constexpr uint8_t REG_TANDY_PORT = 0x08;   // 16     R, W
constexpr uint8_t REG_CMS_PORT = 0x09;     // 16     R, W
constexpr uint8_t REG_JOY_ENABLE = 0x0F;   // 8      R, W
constexpr uint8_t REG_GUS_BUFFER = 0x10;   // 8      R, W  samples minus one
constexpr uint8_t REG_GUS_DMA = 0x11;      // 8      R, W
constexpr uint8_t REG_GUS_44K = 0x12;      // 8      R, W
constexpr uint8_t REG_WT_VOLUME = 0x20;    // 8      R, W
constexpr uint8_t REG_MPU_DELAY = 0x21;    // 8      R, W
constexpr uint8_t REG_MPU_FAKE = 0x22;     // 8      R, W
constexpr uint8_t REG_OPL_WAIT = 0x30;     // 8      R, W
constexpr uint8_t REG_SB_TYPE = 0x31;      // 8      R, W
constexpr uint8_t REG_SB_IRQ = 0x32;       // 8      R, W
constexpr uint8_t REG_SB_DMA = 0x33;       // 8      R, W
constexpr uint8_t REG_SB_FLAGS = 0x34;     // 8      R, W  bit fields, read-modify-write
constexpr uint8_t REG_MOUSE_PORT = 0x40;   // 16     R, W
constexpr uint8_t REG_MOUSE_PROTO = 0x41;  // 8      R, W
constexpr uint8_t REG_MOUSE_RATE = 0x42;   // 8      R, W
constexpr uint8_t REG_MOUSE_SENS = 0x43;   // 16     R, W  8 fraction bits
constexpr uint8_t REG_NE2K_PORT = 0x50;    // 16     R, W
constexpr uint8_t REG_WIFI_SSID = 0x51;    // text   W, prefix
constexpr uint8_t REG_WIFI_PASS = 0x52;    // text   W, prefix
constexpr uint8_t REG_WIFI_APPLY = 0x53;   // 8      W
constexpr uint8_t REG_WIFI_STATUS = 0x54;  // stream W then R, prefix
constexpr uint8_t REG_CD_PORT = 0x60;      // 16     R, W
constexpr uint8_t REG_CD_STATUS = 0x61;    // 8      R, prefix, polled
constexpr uint8_t REG_CD_ERROR = 0x62;     // text   R, prefix
constexpr uint8_t REG_CD_LIST = 0x63;      // command and stream
constexpr uint8_t REG_CD_LOAD = 0x64;      // 8      R, W
constexpr uint8_t REG_CD_NAME = 0x65;      // text   R, W, prefix
constexpr uint8_t REG_CD_AUTO = 0x66;      // 8      R, W
constexpr uint8_t REG_VOL_MAIN = 0x70;     // 8      R, W
constexpr uint8_t REG_VOL_OPL = 0x71;      // 8      R, W
constexpr uint8_t REG_VOL_SB = 0x72;       // 8      R, W
constexpr uint8_t REG_VOL_CD = 0x73;       // 8      R, W
constexpr uint8_t REG_VOL_GUS = 0x74;      // 8      R, W
constexpr uint8_t REG_VOL_PSG = 0x75;      // 8      R, W
constexpr uint8_t REG_DEFAULTS = 0xE0;     // command W
constexpr uint8_t REG_SAVE = 0xE1;         // command W
constexpr uint8_t REG_REBOOT = 0xE2;       // command W
constexpr uint8_t REG_HW_TYPE = 0xF0;      // 8      R
constexpr uint8_t REG_FLASH = 0xFF;        // command, select with prefix

// REG_SB_FLAGS bit fields.
constexpr uint8_t SB_FLAGS_FIXTC_BITS = 0x01;      // time-constant fix
constexpr uint8_t SB_FLAGS_LOCKMIXER_BITS = 0x06;  // mixer lock level 0 to 2
constexpr uint8_t SB_FLAGS_LOCKMIXER_LSB = 1;

// REG_SB_TYPE values: the Sound Blaster models by number, as the report names them; nullptr
// where no model has the number.
constexpr uint8_t SB_TYPE_COUNT = 7;
constexpr uint8_t SB_TYPE_16 = 6;
inline constexpr const char* sb_type_names[SB_TYPE_COUNT] = {
    nullptr, "1.x", "Pro 1", "2.0", "Pro 2", nullptr, "16",
};
// Whether type names a Sound Blaster model.
constexpr bool sb_type_known(uint32_t type) { return type < SB_TYPE_COUNT && sb_type_names[type]; }

// REG_MOUSE_PORT values: the serial port address of COM0 (the mouse off) to COM4.
constexpr uint8_t COM_PORT_COUNT = 5;
inline constexpr uint16_t com_port_addresses[COM_PORT_COUNT] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
