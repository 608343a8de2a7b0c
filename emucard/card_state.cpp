// The card's settings registers and their factory values.
#include "emucard/card_state.h"

const SettingInfo SETTINGS[SETTING_COUNT] = {
    // name         reg   bits  factory
    {"gus_port",    0x04, 16,   0x240},
    {"opl_port",    0x05, 16,   0x388},
    {"sb_port",     0x06, 16,   0x220},
    {"mpu_port",    0x07, 16,   0x330},
    {"tandy_port",  0x08, 16,   0x2C0},
    {"cms_port",    0x09, 16,   0x220},
    {"joy_enable",  0x0F, 8,    0},
    {"gus_buffer",  0x10, 8,    3},  // samples minus one
    {"gus_dma",     0x11, 8,    0},
    {"gus_44k",     0x12, 8,    0},
    {"wt_volume",   0x20, 8,    100},
    {"mpu_delay",   0x21, 8,    0},
    {"mpu_fake",    0x22, 8,    0},
    {"opl_wait",    0x30, 8,    0},
    {"sb_type",     0x31, 8,    6},
    {"sb_irq",      0x32, 8,    5},
    {"sb_dma",      0x33, 8,    1},
    {"sb_flags",    0x34, 8,    0},
    {"mouse_port",  0x40, 16,   0},
    {"mouse_proto", 0x41, 8,    0},
    {"mouse_rate",  0x42, 8,    60},
    {"mouse_sens",  0x43, 16,   256},  // 8 fraction bits
    {"ne2k_port",   0x50, 16,   0x300},
    {"cd_port",     0x60, 16,   0x250},
    {"cd_auto",     0x66, 8,    1},
    {"vol_main",    0x70, 8,    100},
    {"vol_opl",     0x71, 8,    100},
    {"vol_sb",      0x72, 8,    100},
    {"vol_cd",      0x73, 8,    100},
    {"vol_gus",     0x74, 8,    100},
    {"vol_psg",     0x75, 8,    100},
};

SettingValues factory_settings() {
    SettingValues values{};
    for (size_t i = 0; i < SETTING_COUNT; ++i) values[i] = SETTINGS[i].factory;
    return values;
}

int setting_index_by_name(const std::string& name) {
    for (size_t i = 0; i < SETTING_COUNT; ++i) {
        if (name == SETTINGS[i].name) return (int)i;
    }
    return -1;
}
