// The status report that ends a normal run.
#pragma once
#include <stdint.h>

// Print the report of the current mode and its settings: the common lines, the volume line,
// the section of the running mode and the serial mouse lines.
void report_status();

// The section of a mode: its own lines, then the closing lines of the parts it runs (the
// CD-ROM lines, the WiFi status), unless it stopped at its environment check.
void report_mode_section(uint8_t mode);

// The sections, in the order report_status prints them.
void report_common();   // joystick, wavetable volume (Korvane v2.0 only), MPU-401
void report_volumes();  // the volumes that matter in the running mode
// The section of each mode, as report_mode_section prints it.
void report_gus();
void report_adlib();
void report_psg();
void report_sb();
void report_usb();
void report_ne2000();
void report_mouse();    // only in the modes that drive the serial mouse
