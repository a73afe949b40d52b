// Wire constants of the reader: command words of the 512-byte command
// blocks (drive link) and command bytes of the 64-byte HID reports.
#pragma once

#include <cstdint>

namespace cmd {

// Command block layout.
constexpr unsigned BLOCK_SIZE = 512;
constexpr uint8_t MAGIC = 0x5A;        // byte 0 of every block
constexpr unsigned CRC_OFFSET = 510;   // CRC-16/XMODEM of bytes 0..509, high byte first

// Cartridge commands (class 0x10), stored little-endian in bytes 1..2.
constexpr uint16_t CMD_INIT = 0x0110;
constexpr uint16_t CMD_SET_ADDRESS = 0x0210;
constexpr uint16_t CMD_WRITE = 0x0410;
constexpr uint16_t CMD_EEP_READ = 0x0810;
constexpr uint16_t CMD_EEP_WRITE = 0x0910;

// Save-chip (FlashRAM) commands.
constexpr uint16_t CMD_FRAM_ID = 0x0A10;
constexpr uint16_t CMD_FRAM_ERASE = 0x0B10;
constexpr uint16_t CMD_FRAM_READ_MODE = 0x0C10;
constexpr uint16_t CMD_FRAM_READ = 0x0D10;
constexpr uint16_t CMD_FRAM_WRITE_MODE = 0x0E10;
constexpr uint16_t CMD_FRAM_WRITE = 0x0F10;

// Device and bootloader commands (class 0xF0).
constexpr uint16_t CMD_REBOOT = 0x07F0;
constexpr uint16_t CMD_REBOOT_GO = 0xFFF0;
constexpr uint16_t CMD_UPDATE_INIT = 0x0AF0;
constexpr uint16_t CMD_ERASE_BANK = 0xE0F0;
constexpr uint16_t CMD_BANK_CRC = 0xE2F0;
constexpr uint16_t CMD_WRITE_BANK = 0xE4F0;

}  // namespace cmd

namespace hidcmd {

constexpr unsigned REPORT_SIZE = 64;   // without the report-ID byte
constexpr uint8_t HID_GET_LABEL = 0x11;
constexpr uint8_t HID_REBOOT = 0x14;
constexpr uint8_t HID_BANK_CRC = 0x16;
constexpr uint8_t HID_ERASE_BANK = 0x17;
constexpr uint8_t HID_WRITE = 0x19;

constexpr unsigned short READER_VID = 0x0483;
constexpr unsigned short READER_PID = 0x5750;

}  // namespace hidcmd
