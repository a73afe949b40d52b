// The firmware image that comes with the program and the checksums the
// reader reports for each of its banks once the bank holds its part.
//
// All four are generated at build time from the image file and its label
// (the generated test image unless the build names a genuine one).
#pragma once

#include <cstdint>

constexpr uint32_t FW_BASE_ADDR = 0x08004000;  // reader address of bank 0
constexpr int FW_BANK_COUNT = 30;
constexpr uint32_t FW_BANK_SIZE = 1024;
constexpr uint32_t FW_IMAGE_SIZE = FW_BANK_COUNT * FW_BANK_SIZE;

// Bank i is bytes 1024 i .. 1024 i + 1023, at FW_BASE_ADDR + 1024 i.
extern const uint8_t fw_image[FW_IMAGE_SIZE];
// Board prefix (12 characters) and version of the board the image is for,
// NUL-terminated; at least 13 characters.
extern const char fw_image_label[];
// Per bank: CRC-16/XMODEM (drive link) and CRC-32/ISO-HDLC (HID).
extern const uint16_t bank_crc16[FW_BANK_COUNT];
extern const uint32_t bank_crc32[FW_BANK_COUNT];
