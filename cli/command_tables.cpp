// The three command tables. Rows are looked up in order; the row whose option is NO_TEXT
// ends a table. Constant data: no row needs code to build it.
#include "card/card_commands.h"
#include "card/registers.h"
#include "cli/commands.h"
#include "cli/handlers.h"
#include "firmware/flash.h"

// The texts of the rows. A text's offset is found while compiling: a row whose text is
// missing here does not compile.
constexpr char command_texts[] =
    "\0"
    "/?\0" "/??\0" "/flash\0" "korvane.uf2\0" "/save\0" "/defaults\0" "/joy\0" "/mode\0" "/wtvol\0"
    "/gusenv\0" "/gus44k\0" "false\0" "/gusbuf\0" "4\0" "/gusdma\0" "0\0" "/gusport\0" "240\0"
    "/sbenv\0" "/sbport\0" "220\0" "/sbirq\0" "5\0" "/sbdma\0" "1\0" "/sbtype\0" "6\0" "/sbfixtc\0"
    "/sblockmixer\0" "/oplport\0" "388\0" "/oplwait\0" "/mpuport\0" "330\0" "/mpudelay\0"
    "/mpufake\0" "/tandyport\0" "2c0\0" "/cmsport\0" "/mousecom\0" "/mousesen\0" "256\0"
    "/mouseproto\0" "/mouserate\0" "60\0" "/ne2kport\0" "300\0" "/wifistatus\0" "/wifissid\0"
    "/wifipass\0" "/wifinopass\0" "/cdport\0" "250\0" "/cdlist\0" "/cdload\0" "/cdauto\0" "true\0"
    "/cdloadname\0" "/mainvol\0" "100\0" "/oplvol\0" "/sbvol\0" "/cdvol\0" "/gusvol\0" "/psgvol\0";

// Stands for "nothing" in two columns: as an option it stops the search in find_command, as a
// default_value it becomes nullptr through command_text. This works because the first byte of
// command_texts is an empty text of its own, so no real text can have offset 0; the first one,
// "/?", sits at 1.
constexpr uint16_t NO_TEXT = 0;

// Compares two 0-terminated texts at compile time, exactly and with case. The loop stops at the
// first difference or at the end of a, and b needs no end test of its own: if b ends first, its 0
// differs from the character in a.
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Deliberately not constexpr: a constant expression may not call it, and that is what turns a
// missing text into a compile error. Giving it a constexpr body would let rows with a wrong offset
// through.
uint16_t text_not_in_command_texts();  // never defined: a missing text fails the build

constexpr uint16_t text(const char* word) {
    // The index has the width of the offset fields in CommandEntry, so command_texts must stay
    // below 64 KB. The search starts at 1 because the test below looks at the byte before.
    for (uint16_t at = 1; at < sizeof command_texts; ++at) {
        // An entry starts only where the byte before it is 0. Without that test the tail of a
        // longer entry would match too: "40" would be found inside "240" and compile, although it
        // is not listed.
        if (command_texts[at - 1] == 0 && same_text(command_texts + at, word)) return at;
    }
    // Reached only when no entry matched. The tables are constexpr, so the compiler has to
    // evaluate this call while building the row and reports the error there.
    return text_not_in_command_texts();
}

// Columns: option, handler, reg, needs_value, default_value, bit_mask, bit_shift.

constexpr CommandEntry help_commands[] = {
    {text("/?"),  show_help, 0, 0, NO_TEXT, 0, 0},
    {text("/??"), show_help, 1, 0, NO_TEXT, 0, 0},
    {NO_TEXT,     nullptr,   0, 0, NO_TEXT, 0, 0},
};

// Used when the card answers but speaks another protocol. Options that set card registers are left
// out, so find_command does not know them and they are reported as invalid, while /flash stays
// available to load matching firmware. /flash needs a value word: alone it is refused with
// "korvane.uf2" as the example, and "/flash default" passes that name to the handler.
constexpr CommandEntry recovery_commands[] = {
    {text("/?"),     show_help,        0, 0, NO_TEXT,             0, 0},
    {text("/??"),    show_help,        1, 0, NO_TEXT,             0, 0},
    {text("/flash"), program_firmware, 0, 1, text("korvane.uf2"), 0, 0},
    {NO_TEXT,        nullptr,          0, 0, NO_TEXT,             0, 0},
};

constexpr CommandEntry main_commands[] = {
    {text("/flash"),       program_firmware,    0,               1, text("korvane.uf2"), 0,                   0},
    {text("/save"),        request_save,        0,               0, NO_TEXT,             0,                   0},
    {text("/defaults"),    reset_defaults,      0,               0, NO_TEXT,             0,                   0},
    {text("/?"),           show_help,           0,               0, NO_TEXT,             0,                   0},
    {text("/??"),          show_help,           1,               0, NO_TEXT,             0,                   0},
    {text("/joy"),         set_bool,            REG_JOY_ENABLE,  1, NO_TEXT,             0,                   0},
    {text("/mode"),        request_mode,        0,               1, NO_TEXT,             0,                   0},
    {text("/wtvol"),       set_volume,          REG_WT_VOLUME,   1, NO_TEXT,             0,                   0},
    {text("/gusenv"),      set_env_apply,       0,               0, NO_TEXT,             0,                   0},
    {text("/gus44k"),      set_bool,            REG_GUS_44K,     1, text("false"),       0,                   0},
    {text("/gusbuf"),      set_gus_buffer,      REG_GUS_BUFFER,  1, text("4"),           0,                   0},
    {text("/gusdma"),      set_any_byte,        REG_GUS_DMA,     1, text("0"),           0,                   0},
    {text("/gusport"),     set_port,            REG_GUS_PORT,    1, text("240"),         0,                   0},
    {text("/sbenv"),       set_env_apply,       0,               0, NO_TEXT,             0,                   0},
    {text("/sbport"),      set_port,            REG_SB_PORT,     1, text("220"),         0,                   0},
    {text("/sbirq"),       set_any_byte,        REG_SB_IRQ,      1, text("5"),           0,                   0},
    {text("/sbdma"),       set_any_byte,        REG_SB_DMA,      1, text("1"),           0,                   0},
    {text("/sbtype"),      set_sb_type,         REG_SB_TYPE,     1, text("6"),           0,                   0},
    {text("/sbfixtc"),     set_bool_bits,       REG_SB_FLAGS,    1, text("0"),           SB_FLAGS_FIXTC_BITS, 0},
    {text("/sblockmixer"), set_mixer_lock,      REG_SB_FLAGS,    1, text("0"),           0,                   0},
    {text("/oplport"),     set_port,            REG_OPL_PORT,    1, text("388"),         0,                   0},
    {text("/oplwait"),     set_bool,            REG_OPL_WAIT,    1, text("false"),       0,                   0},
    {text("/mpuport"),     set_port,            REG_MPU_PORT,    1, text("330"),         0,                   0},
    {text("/mpudelay"),    set_bool,            REG_MPU_DELAY,   1, text("false"),       0,                   0},
    {text("/mpufake"),     set_bool,            REG_MPU_FAKE,    1, text("false"),       0,                   0},
    {text("/tandyport"),   set_port,            REG_TANDY_PORT,  1, text("2c0"),         0,                   0},
    {text("/cmsport"),     set_port,            REG_CMS_PORT,    1, text("220"),         0,                   0},
    {text("/mousecom"),    set_mouse_com,       REG_MOUSE_PORT,  1, text("0"),           0,                   0},
    {text("/mousesen"),    set_mouse_sens,      REG_MOUSE_SENS,  1, text("256"),         0,                   0},
    {text("/mouseproto"),  set_mouse_proto,     REG_MOUSE_PROTO, 1, text("0"),           0,                   0},
    {text("/mouserate"),   set_mouse_rate,      REG_MOUSE_RATE,  1, text("60"),          0,                   0},
    {text("/ne2kport"),    set_port,            REG_NE2K_PORT,   1, text("300"),         0,                   0},
    {text("/wifistatus"),  run_wifi_status,     0,               0, NO_TEXT,             0,                   0},
    {text("/wifissid"),    set_wifi_ssid,       REG_WIFI_SSID,   1, NO_TEXT,             0,                   0},
    {text("/wifipass"),    set_wifi_password,   REG_WIFI_PASS,   1, NO_TEXT,             0,                   0},
    {text("/wifinopass"),  clear_wifi_password, REG_WIFI_PASS,   0, NO_TEXT,             0,                   0},
    {text("/cdport"),      set_port,            REG_CD_PORT,     1, text("250"),         0,                   0},
    {text("/cdlist"),      run_cd_list,         0,               0, NO_TEXT,             0,                   0},
    {text("/cdload"),      run_cd_load,         REG_CD_LOAD,     1, NO_TEXT,             0,                   0},
    {text("/cdauto"),      set_bool,            REG_CD_AUTO,     1, text("true"),        0,                   0},
    {text("/cdloadname"),  run_cd_load_name,    REG_CD_NAME,     1, NO_TEXT,             0,                   0},
    {text("/mainvol"),     set_volume,          REG_VOL_MAIN,    1, text("100"),         0,                   0},
    {text("/oplvol"),      set_volume,          REG_VOL_OPL,     1, text("100"),         0,                   0},
    {text("/sbvol"),       set_volume,          REG_VOL_SB,      1, text("100"),         0,                   0},
    {text("/cdvol"),       set_volume,          REG_VOL_CD,      1, text("100"),         0,                   0},
    {text("/gusvol"),      set_volume,          REG_VOL_GUS,     1, text("100"),         0,                   0},
    {text("/psgvol"),      set_volume,          REG_VOL_PSG,     1, text("100"),         0,                   0},
    {NO_TEXT,              nullptr,             0,               0, NO_TEXT,             0,                   0},
};
