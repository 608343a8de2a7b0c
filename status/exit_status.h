// Exit statuses of the program, as batch files read them with IF ERRORLEVEL. Every status
// the program can end with is named here.
#pragma once
#include <stdint.h>

constexpr uint8_t EXIT_OK = 0;
constexpr uint8_t EXIT_FAILED = 1;  // no card, protocol mismatch, refused option

// Firmware programming.
constexpr uint8_t EXIT_FLASH_NO_FILE = 10;         // the file cannot be opened
constexpr uint8_t EXIT_FLASH_SHORT_FILE = 11;      // a block is shorter than 512 bytes
constexpr uint8_t EXIT_FLASH_BAD_MAGIC = 12;       // not a UF2 block
constexpr uint8_t EXIT_FLASH_NOT_PROGRAMMING = 13; // the card did not enter programming
constexpr uint8_t EXIT_FLASH_BLOCK_MISMATCH = 14;  // blocks out of order
constexpr uint8_t EXIT_FLASH_WRITE_FAILED = 15;    // the card stopped taking bytes, or did not finish

// CD image loading.
constexpr uint8_t EXIT_CD_NONE_LOADED = 97;  // the command finished and no image is loaded
constexpr uint8_t EXIT_CD_LOAD_FAILED = 98;  // the card refused the load

constexpr uint8_t EXIT_CARD_LOST = 99;  // card gone after a reboot; CD command timed out or failed
