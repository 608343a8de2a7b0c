// The help text, block by block.
#include "console/usage.h"

#include "platform/bytes.h"

#include "card/modes.h"
#include "console/paging.h"
#include "runtime/rt.h"

void unpackable_text();  // never defined: a text that is not ASCII fails the build

namespace {

// The help is kept packed, to two thirds of its size: a phrase it repeats is one byte,
// PHRASE plus the phrase's index, and a run of 2 to 65 blanks (they line up its columns) is
// one byte, BLANK_RUN plus the run's length less 2. The text is ASCII, so no byte of it reads
// as either. The packing is done while compiling; the longest phrase that fits is taken.
constexpr uint8_t PHRASE = 0x80;
constexpr uint8_t BLANK_RUN = 0xC0;
constexpr size_t BLANK_RUN_MIN = 2;
constexpr size_t BLANK_RUN_MAX = 0xFF - BLANK_RUN + BLANK_RUN_MIN;

constexpr const char* phrases[] = {
    " audio volume: 0 - 100", " (must match jumper settings!)", "base port of the ", "Sound Blaster",
    ". Default: ", "- set the ", " settings", "disable", "-button", ", Min: ", ", Max: ", "- set ",
    " image", " 1|0 ", " the ", " to ", "   /", "port", "mouse", "for ", "load", "lock", "WiFi", "SB ",
    " - ", "all",
};
constexpr size_t PHRASE_COUNT = sizeof phrases / sizeof phrases[0];
static_assert(PHRASE + PHRASE_COUNT <= BLANK_RUN, "too many phrases for their byte values");

constexpr size_t text_length(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

constexpr bool starts_with(const char* text, const char* start) {
    while (*start && *text == *start) ++text, ++start;
    return *start == 0;
}

// One byte of packed text: the byte and the number of characters of the text it stands for.
struct PackStep {
    char byte;
    size_t length;
};

// The byte for the text at text[at]: the longest phrase starting there, a blank run, or the
// character itself.
constexpr PackStep pack_step(const char* text, size_t at) {
    PackStep step{text[at], 1};
    for (size_t i = 0; i < PHRASE_COUNT; ++i) {
        size_t length = text_length(phrases[i]);
        if (length > step.length && starts_with(text + at, phrases[i])) step = {char(PHRASE + i), length};
    }
    if (step.length > 1) return step;
    size_t run = 0;
    while (text[at + run] == ' ' && run < BLANK_RUN_MAX) ++run;
    if (run >= BLANK_RUN_MIN) return {char(BLANK_RUN + run - BLANK_RUN_MIN), run};
    if (uint8_t(text[at]) >= PHRASE) unpackable_text();
    return step;
}

// Bytes of text packed, the terminating 0 included.
constexpr size_t packed_size(const char* text) {
    size_t size = 1;
    for (size_t at = 0; text[at]; ++size) at += pack_step(text, at).length;
    return size;
}

template <size_t N>
struct PackedText {
    char bytes[N];
};

template <size_t N>
constexpr PackedText<N> pack(const char* text) {
    PackedText<N> packed{};
    size_t out = 0;
    for (size_t at = 0; text[at];) {
        PackStep step = pack_step(text, at);
        packed.bytes[out++] = step.byte;
        at += step.length;
    }
    return packed;
}

// Each block is one text of whole lines, packed below.
constexpr char common_text[] =
    "Usage:\n"
    "   /?            - show this message (/?? to show options for all modes)\n"
    "   /flash fw.uf2 - program the Korvane with the firmware file fw.uf2\n"
    "   /mode x       - change card mode to x (gus, sb, mpu, psg, adlib, usb)\n"
    "   /save         - save settings to the card to persist on system boot\n"
    "   /defaults     - set all settings for all modes to defaults\n"
    "   /wtvol x      - set volume of WT header. 0-100, Default 100 (2.0 cards only)\n"
    "   /joy 1|0      - enable/disable USB joystick support, Default: 0\n"
    "   /mainvol x    - set the main audio volume: 0 - 100\n"
    "MPU-401 settings:\n"
    "   /mpuport x    - set the base port of the MPU-401. Default: 330, 0 to disable\n"
    "   /mpudelay 1|0 - delay SYSEX (for rev.0 Roland MT-32)\n"
    "   /mpufake 1|0  - fake all notes off (for Roland RA-50)\n";

constexpr char gus_text[] =
    "GUS settings:\n"
    "   /gusenv     - set the base port of the GUS from ULTRASND variable\n"
    "   /gusport x  - set the base port of the GUS. Default: 240\n"
    "   /gusbuf n   - set audio buffer to n samples. Default: 4, Min: 1, Max: 256\n"
    "                 (tweaking can help programs that hang or have audio glitches)\n"
    "   /gusdma n   - force DMA interval to n us. Default: 0, Min: 0, Max: 255\n"
    "                 Specifying 0 restores the GUS default behavior.\n"
    "                 (increase to fix games with streaming audio like Doom)\n"
    "   /gus44k 1|0 - Fixed 44.1kHz output for all active voice #s [EXPERIMENTAL]\n"
    "   /gusvol x   - set the GUS audio volume: 0 - 100\n";

constexpr char sb_text[] =
    "Sound Blaster settings:\n"
    "   /sbenv         - set the SB base port, IRQ, DMA and type from SET BLASTER=\n"
    "   /sbport x      - set the SB base port. Default: 220\n"
    "   /sbirq x       - set the SB IRQ (must match jumper settings!). Default: 5\n"
    "   /sbdma x       - set the SB DMA (must match jumper settings!). Default: 1\n"
    "   /sbtype x      - set the Sound Blaster type. Default: 6 (SB 16)\n"
    "          1 - SB 1.x,          2 - SB Pro 1 (dual OPL2), 3 - SB 2.0,\n"
    "          4 - SB Pro 2 (OPL3), 6 - SB 16\n"
    "   /sbvol x       - set the Sound Blaster audio volume: 0 - 100%\n"
    "   /sbfixtc 1|0   - fix SB time constant to match common rates. Default: 0\n"
    "   /sblockmixer n - lock SB mixer settings. Default: 0 (no lock)\n"
    "          0 - no lock, 1 - lock all but Voice Volume, 2 - lock all\n";

constexpr char adlib_text[] =
    "AdLib settings:\n"
    "   /oplport x   - set the base port of the OPL2. Default: 388, 0 to disable\n"
    "   /oplwait 1|0 - wait on OPL2 write. Can fix speed-sensitive early AdLib games\n"
    "   /oplvol x    - set the OPL2 audio volume: 0 - 100\n";

constexpr char cdrom_text[] =
    "CD-ROM settings:\n"
    "   /cdport x     - set base port of CD interface. Default: 250, 0 to disable\n"
    "   /cdlist       - list CD images on the inserted USB drive\n"
    "   /cdload n     - load image n in the list given by /cdlist. 0 to unload image\n"
    "   /cdloadname x - load CD image by name. Names with spaces can be quoted\n"
    "   /cdvol n      - set the CD audio volume: 0 - 100\n"
    "   /cdauto 1|0   - auto-advance loaded image when same USB drive is reinserted\n";

constexpr char psg_text[] =
    "PSG settings:\n"
    "   /tandyport x - set the base port of the Tandy 3-voice. Default: 2C0\n"
    "   /cmsport x   - set the base port of the CMS. Default: 220\n"
    "   /psgvol x    - set the PSG audio volume: 0 - 100\n";

constexpr char mouse_text[] =
    "Serial Mouse settings:\n"
    "   /mousecom n - mouse COM port. Default: 0, Choices: 0 (disable), 1, 2, 3, 4\n"
    "   /mouseproto n - set mouse protocol. Default: 0 (Microsoft)\n"
    "          0 - Microsoft Mouse 2-button,      1 - Logitech 3-button\n"
    "          2 - IntelliMouse 3-button + wheel, 3 - Mouse Systems 3-button\n"
    "   /mouserate n  - set report rate in Hz. Default: 60, Min: 20, Max: 200\n"
    "          (increase for smoother cursor movement, decrease for lower CPU load)\n"
    "   /mousesen n   - set mouse sensitivity (256 - 100%, 128 - 50%, 512 - 200%)\n";

constexpr char ne2000_text[] =
    "NE2000/WiFi settings:\n"
    "   /ne2kport x   - set the base port of the NE2000. Default: 300\n"
    "   /wifissid abc - set the WiFi SSID to abc\n"
    "   /wifipass xyz - set the WiFi WPA/WPA2 password/key to xyz\n"
    "   /wifinopass   - unset the WiFi password to connect to an open access point\n"
    "   /wifistatus   - print current WiFi status\n";

constexpr auto common_block = pack<packed_size(common_text)>(common_text);
constexpr auto gus_block = pack<packed_size(gus_text)>(gus_text);
constexpr auto sb_block = pack<packed_size(sb_text)>(sb_text);
constexpr auto adlib_block = pack<packed_size(adlib_text)>(adlib_text);
constexpr auto cdrom_block = pack<packed_size(cdrom_text)>(cdrom_text);
constexpr auto psg_block = pack<packed_size(psg_text)>(psg_text);
constexpr auto mouse_block = pack<packed_size(mouse_text)>(mouse_text);
constexpr auto ne2000_block = pack<packed_size(ne2000_text)>(ne2000_text);

// A block of settings: shown in the modes that run its part (mode_traits), and with all
// modes when in_all_modes.
struct UsageBlock {
    const char* lines;  // packed
    uint8_t part;       // a RUNS_ bit
    bool in_all_modes;
};

const UsageBlock mode_blocks[] = {
    {gus_block.bytes, RUNS_GUS, true},
    {sb_block.bytes, RUNS_SB, true},
    {adlib_block.bytes, RUNS_OPL, true},
    {cdrom_block.bytes, RUNS_CDROM, true},
    {psg_block.bytes, RUNS_PSG, true},
    {mouse_block.bytes, RUNS_MOUSE, true},
    {ne2000_block.bytes, RUNS_NE2000, false},  // WiFi settings only where they apply
};

// The blanks a run is printed from: as many as the longest run of the help (checked below).
constexpr char BLANKS[] = "                 ";

constexpr bool blank_runs_fit(const char* packed) {
    for (; *packed; ++packed)
        if (uint8_t(*packed) >= BLANK_RUN && uint8_t(*packed) - BLANK_RUN + BLANK_RUN_MIN > sizeof BLANKS - 1) return false;
    return true;
}
static_assert(blank_runs_fit(common_block.bytes) && blank_runs_fit(gus_block.bytes) && blank_runs_fit(sb_block.bytes) &&
                  blank_runs_fit(adlib_block.bytes) && blank_runs_fit(cdrom_block.bytes) &&
                  blank_runs_fit(psg_block.bytes) && blank_runs_fit(mouse_block.bytes) &&
                  blank_runs_fit(ne2000_block.bytes),
              "a blank run of the help is longer than BLANKS");

// The pager counts lines by their line ends, so a phrase, which goes out whole, holds none.
constexpr bool phrases_hold_no_line_end() {
    for (const char* phrase : phrases)
        for (const char* p = phrase; *p; ++p)
            if (*p == '\n') return false;
    return true;
}
static_assert(phrases_hold_no_line_end(), "a phrase holds a line end");

// The help's lines are unpacked into a buffer and go out a line at a time: on DOS a write to
// the stream costs far more than the bytes it copies.
constexpr uint16_t LINE_MAX = 96;

constexpr size_t longest_line(const char* text) {
    size_t longest = 0, length = 0;
    for (; *text; ++text) {
        length = *text == '\n' ? 0 : length + 1;
        if (length > longest) longest = length;
    }
    return longest;
}
static_assert(longest_line(common_text) <= LINE_MAX && longest_line(gus_text) <= LINE_MAX &&
                  longest_line(sb_text) <= LINE_MAX && longest_line(adlib_text) <= LINE_MAX &&
                  longest_line(cdrom_text) <= LINE_MAX && longest_line(psg_text) <= LINE_MAX &&
                  longest_line(mouse_text) <= LINE_MAX && longest_line(ne2000_text) <= LINE_MAX,
              "a line of the help is longer than LINE_MAX");

// Unpack a block and print it, each line a paged line: the pager hears of its length first,
// then it goes out whole.
void print_block(const char* packed) {
    char line[LINE_MAX];
    uint16_t length = 0;
    for (const char* p = packed;;) {
        uint8_t c = uint8_t(*p);
        if (c == '\n' || (c == 0 && length)) {
            begin_paged_line(length);
            rt_write_out(line, length);
            length = 0;
        }
        if (c == 0) return;
        if (c == '\n') {
            print_paged_char('\n');
            ++p;
            continue;
        }
        const char* piece = p++;
        uint16_t n;
        if (c >= BLANK_RUN) {
            piece = BLANKS;
            n = uint16_t(c - BLANK_RUN + BLANK_RUN_MIN);
        } else if (c >= PHRASE) {
            piece = phrases[c - PHRASE];
            n = uint16_t(rt_strlen(piece));
        } else {  // this byte and the plain ones after it
            n = uint16_t(1 + bytes_span(p, '\n' + 1, PHRASE));
            p = piece + n;
        }
        bytes_copy(line + length, piece, n);
        length = uint16_t(length + n);
    }
}

}  // namespace

void print_usage(uint8_t mode, bool all_modes) {
    print_block(common_block.bytes);
    const uint8_t runs = traits_of(mode);
    for (const UsageBlock& block : mode_blocks) {
        if ((block.part & runs) || (all_modes && block.in_all_modes)) print_block(block.lines);
    }
}
