// Exit statuses of the program, as batch files read them with IF ERRORLEVEL.
#pragma once
#include <stdint.h>

constexpr uint8_t EXIT_OK = 0;
constexpr uint8_t EXIT_FAILED = 1;      // no card, protocol mismatch, refused option
constexpr uint8_t EXIT_CD_LOADED = 97;  // CD load outcomes
constexpr uint8_t EXIT_CD_NOT_LOADED = 98;
constexpr uint8_t EXIT_CARD_LOST = 99;  // card gone after a reboot, CD command timed out
