// The three command tables. Rows are looked up in order; the row whose option is nullptr
// ends a table. Constant data: no row needs code to build it.
#include "card/card_commands.h"
#include "card/registers.h"
#include "cli/commands.h"
#include "cli/handlers.h"
#include "firmware/flash.h"

// Columns: option, handler, reg, needs_value, default_value, bit_mask, bit_shift.

constexpr CommandEntry help_commands[] = {
    {"/?",    show_help, 0, 0, nullptr, 0, 0},
    {"/??",   show_help, 1, 0, nullptr, 0, 0},
    {nullptr, nullptr,   0, 0, nullptr, 0, 0},
};

constexpr CommandEntry recovery_commands[] = {
    {"/?",     show_help,            0, 0, nullptr,       0, 0},
    {"/??",    show_help,            1, 0, nullptr,       0, 0},
    {"/flash", program_firmware,     0, 1, "korvane.uf2", 0, 0},
    {nullptr,  nullptr,              0, 0, nullptr,       0, 0},
};

constexpr CommandEntry main_commands[] = {
    {"/flash",       program_firmware,     0,               1, "korvane.uf2", 0,                   0},
    {"/save",        request_save,         0,               0, nullptr,       0,                   0},
    {"/defaults",    reset_defaults,       0,               0, nullptr,       0,                   0},
    {"/?",           show_help,            0,               0, nullptr,       0,                   0},
    {"/??",          show_help,            1,               0, nullptr,       0,                   0},
    {"/joy",         set_bool,             REG_JOY_ENABLE,  1, nullptr,       0,                   0},
    {"/mode",        request_mode,         0,               1, nullptr,       0,                   0},
    {"/wtvol",       set_volume,           REG_WT_VOLUME,   1, nullptr,       0,                   0},
    {"/gusenv",      set_env_apply,        0,               0, nullptr,       0,                   0},
    {"/gus44k",      set_bool,             REG_GUS_44K,     1, "false",       0,                   0},
    {"/gusbuf",      set_gus_buffer,       REG_GUS_BUFFER,  1, "4",           0,                   0},
    {"/gusdma",      set_any_byte,         REG_GUS_DMA,     1, "0",           0,                   0},
    {"/gusport",     set_port,             REG_GUS_PORT,    1, "240",         0,                   0},
    {"/sbenv",       set_env_apply,        0,               0, nullptr,       0,                   0},
    {"/sbport",      set_port,             REG_SB_PORT,     1, "220",         0,                   0},
    {"/sbirq",       set_any_byte,         REG_SB_IRQ,      1, "5",           0,                   0},
    {"/sbdma",       set_any_byte,         REG_SB_DMA,      1, "1",           0,                   0},
    {"/sbtype",      set_sb_type,          REG_SB_TYPE,     1, "6",           0,                   0},
    {"/sbfixtc",     set_bool_bits,        REG_SB_FLAGS,    1, "0",           SB_FLAGS_FIXTC_BITS, 0},
    {"/sblockmixer", set_mixer_lock,       REG_SB_FLAGS,    1, "0",           0,                   0},
    {"/oplport",     set_port,             REG_OPL_PORT,    1, "388",         0,                   0},
    {"/oplwait",     set_bool,             REG_OPL_WAIT,    1, "false",       0,                   0},
    {"/mpuport",     set_port,             REG_MPU_PORT,    1, "330",         0,                   0},
    {"/mpudelay",    set_bool,             REG_MPU_DELAY,   1, "false",       0,                   0},
    {"/mpufake",     set_bool,             REG_MPU_FAKE,    1, "false",       0,                   0},
    {"/tandyport",   set_port,             REG_TANDY_PORT,  1, "2c0",         0,                   0},
    {"/cmsport",     set_port,             REG_CMS_PORT,    1, "220",         0,                   0},
    {"/mousecom",    set_mouse_com,        REG_MOUSE_PORT,  1, "0",           0,                   0},
    {"/mousesen",    set_mouse_sens,       REG_MOUSE_SENS,  1, "256",         0,                   0},
    {"/mouseproto",  set_mouse_proto,      REG_MOUSE_PROTO, 1, "0",           0,                   0},
    {"/mouserate",   set_mouse_rate,       REG_MOUSE_RATE,  1, "60",          0,                   0},
    {"/ne2kport",    set_port,             REG_NE2K_PORT,   1, "300",         0,                   0},
    {"/wifistatus",  run_wifi_status,      0,               0, nullptr,       0,                   0},
    {"/wifissid",    set_wifi_ssid,        REG_WIFI_SSID,   1, nullptr,       0,                   0},
    {"/wifipass",    set_wifi_password,    REG_WIFI_PASS,   1, nullptr,       0,                   0},
    {"/wifinopass",  clear_wifi_password,  REG_WIFI_PASS,   0, nullptr,       0,                   0},
    {"/cdport",      set_port,             REG_CD_PORT,     1, "250",         0,                   0},
    {"/cdlist",      run_cd_list,          0,               0, nullptr,       0,                   0},
    {"/cdload",      run_cd_load,          REG_CD_LOAD,     1, nullptr,       0,                   0},
    {"/cdauto",      set_bool,             REG_CD_AUTO,     1, "true",        0,                   0},
    {"/cdloadname",  run_cd_load_name,     REG_CD_NAME,     1, nullptr,       0,                   0},
    {"/mainvol",     set_volume,           REG_VOL_MAIN,    1, "100",         0,                   0},
    {"/oplvol",      set_volume,           REG_VOL_OPL,     1, "100",         0,                   0},
    {"/sbvol",       set_volume,           REG_VOL_SB,      1, "100",         0,                   0},
    {"/cdvol",       set_volume,           REG_VOL_CD,      1, "100",         0,                   0},
    {"/gusvol",      set_volume,           REG_VOL_GUS,     1, "100",         0,                   0},
    {"/psgvol",      set_volume,           REG_VOL_PSG,     1, "100",         0,                   0},
    {nullptr,        nullptr,              0,               0, nullptr,       0,                   0},
};
