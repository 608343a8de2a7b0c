// CD-ROM image control: listing and loading the images on the card's USB drive, and the
// CD-ROM lines of the status report.
#pragma once
#include <stdint.h>

// REG_CD_STATUS values the program tells apart; any other value means the command finished.
constexpr uint8_t CD_STATUS_BUSY = 0x01;
constexpr uint8_t CD_STATUS_FAILED = 0xFF;  // the card's reason is in REG_CD_ERROR

constexpr uint16_t CD_STATUS_POLLS = 256;      // about 25.6 s in all
constexpr uint16_t CD_STATUS_POLL_MS = 100;
constexpr uint32_t CD_LIST_BYTES_MAX = 65536;  // a list that runs longer is never ended
constexpr int16_t CD_NAME_SEND_MAX = 127;      // characters of a name sent for loading
constexpr uint8_t CD_LOAD_NUMBER_MAX = 255;    // image numbers are 8 bits; 0 unloads

// Poll REG_CD_STATUS, 100 ms before each read, until the command is no longer running or
// 256 reads have passed; returns the last status read.
uint8_t wait_cd_status();

// Ask the card for its image list and print it with the loaded image marked; 0, or 99 when
// the card failed, did not finish or never ended the list.
uint8_t list_cd_images();

// Print the loaded image's name; 0, or 97 when none is loaded.
uint8_t print_cd_loaded();

// Wait for a load command and print its outcome; 0, 97, 98 or 99 (status/exit_status.h).
uint8_t finish_cd_load();

// The CD-ROM lines that end the report of the modes with a CD interface.
void report_cdrom();
