// The status report that ends a normal run.
#pragma once

// Print the report of the current mode and its settings: the common lines, the volume line,
// the section of the running mode and the serial mouse lines.
void report_status();

// The sections, in the order report_status prints them.
void report_common();   // joystick, wavetable volume (Korvane v2.0 only), MPU-401
void report_volumes();  // the volumes that matter in the running mode
void report_gus();
void report_adlib();
void report_psg();
void report_sb();
void report_usb();
void report_ne2000();
void report_mouse();    // only in the modes that drive the serial mouse
