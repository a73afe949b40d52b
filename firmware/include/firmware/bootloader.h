// The reader's bootloader commands: restart into the bootloader or the
// application, announce an update, erase a flash bank, ask for a bank's
// checksum and write data into a bank.
//
// Plain functions, no state. Every function but boot_update_init looks at
// device_state().use_hid at each call and speaks over the link the last
// detection found: one 64-byte HID report to device 0 (100 ms time-out, one
// reply where the command has one), or command blocks in one new "CMD.CMD".
// No exchange is retried and only the checksum is read back. Update thread
// only.
#pragma once

#include <cstdint>

// Checksums of a bank of 1024 bytes 0xFF: an erased bank.
constexpr uint16_t ERASED_CRC16 = 0xC084;      // drive link, CRC-16/XMODEM
constexpr uint32_t ERASED_CRC32 = 0xB83AFFF4;  // HID, CRC-32/ISO-HDLC

// R[4..7] of the HID restart report that asks for the bootloader.
constexpr uint8_t BOOT_MARKER[4] = {'T', 'O', 'O', 'B'};

// Data bytes carried by one HID write report and by one write block.
constexpr uint32_t HID_WRITE_CHUNK = 56;
constexpr uint32_t MSC_WRITE_CHUNK = 256;

// Restarts the reader: into its bootloader when the low byte of
// to_bootloader is nonzero, else into its application. HID: one report, no
// reply read; result 1, or 0 when the report could not be sent. Drive:
// CMD_REBOOT, then the same block as CMD_REBOOT_GO (CRC recomputed), each
// its own command file; result: the bytes written by the second send (512),
// or 0 when either could not be written.
int reboot_device(int to_bootloader);

// Sends CMD_UPDATE_INIT over the drive link whatever the link in use.
// Returns the bytes written (512), 0 when the command file cannot be written.
int boot_update_init();

// Erases the 1024-byte bank at addr. HID: 1 (the reply is not examined).
// Drive: the bytes written (512 or 0).
int boot_erase_bank(uint32_t addr);

// The checksum the reader reports for the bank at addr: the CRC-32 over HID,
// the CRC-16 (zero-extended) over the drive link. A missing reply, or a
// query that could not be sent over the drive link, gives 0.
uint32_t boot_bank_crc(uint32_t addr);

// Writes len bytes of buf from addr on: HID reports of 56 data bytes each,
// or blocks of 256 data bytes all in one command file. HID: 1. Drive: the
// bytes written (a whole number of blocks, or 0).
int boot_write(uint32_t addr, const uint8_t* buf, uint32_t len);

// Waits ms milliseconds without sleeping or yielding, on the platform's
// monotonic clock.
void busyWaitMs(int ms);
