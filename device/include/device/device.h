// The device link: command blocks and exchange files, the HID channel,
// detection of the reader and the cartridge access functions.
//
// Plain functions over one global device state. One device operation runs
// at a time: within the program the callers keep operations apart, and
// between programs each operation holds the ReaderLock; the functions here
// lock nothing themselves.
#pragma once

#include "device/commands.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class FileLock;
}

// ---- Command blocks and exchange files -------------------------------------

struct CmdBlock {
    uint8_t magic;        // 0x5A, stamped by msc_send_cmd
    uint8_t cmd[2];       // command word, little-endian
    uint8_t params[507];  // parameters; every unused byte 0
    uint8_t crc[2];       // CRC-16/XMODEM of bytes 0..509, high byte first
};
static_assert(sizeof(CmdBlock) == 512, "a command block is 512 bytes");

// Clears the block and sets its command word.
void cmd_block_init(CmdBlock& block, uint16_t command);
// Little-endian field writers for block parameters (p points into a block).
void put_le16(uint8_t* p, uint16_t value);
void put_le32(uint8_t* p, uint32_t value);

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR).
uint16_t crc16_xmodem(const uint8_t* data, size_t len);

// Exchange file names on the reader's drive.
extern const char* const CMD_FILE_NAME;       // "CMD.CMD"
extern const char* const RESPONSE_FILE_NAME;  // "D-DRIVER.DMP"
extern const char* const DUMP_FILE_NAME;      // "DUMP.ROM"
constexpr int32_t INFO_SECTOR_OFFSET = 8192;  // of the response file

// Stamps magic and CRC into every block of the run and writes the run as the
// whole new command file. len is a whole multiple of 512. Returns len once
// every byte was written and flushed; 0 otherwise (the file cannot be
// created, a short write such as a full drive, or no drive is known).
int msc_send_cmd(CmdBlock* blocks, unsigned len);
// Every cartridge and save-chip command goes through here.
int cart_send_cmd(CmdBlock* blocks, unsigned len);

// Read the response file / the data window at offset. len >= 1024 reads
// straight into buf and returns the bytes read; a shorter len reads one
// 1024-byte sector and returns len when at least len bytes came, else 0.
int msc_read_response(int32_t offset, uint8_t* buf, unsigned len);
int msc_read_dump(int32_t offset, uint8_t* buf, unsigned len);

// Unbuffered read of an existing file (offset and len whole sectors).
// Returns the bytes read; 0 for a null buf or a file that cannot be opened.
int read_device_file(const std::string& path, uint8_t* buf, unsigned len, int32_t offset);
// Ordinary buffered read of the user's file. Same results; anything but a
// regular file (a FIFO, a device, a folder) gives 0 at once.
int read_data_file(const std::string& path, uint8_t* buf, unsigned len, int32_t offset);
// Writes the user's dump or save file: the data goes to a temporary file
// that replaces path only when all len bytes were written and flushed, so a
// failed write never destroys an existing file. A link is written through,
// an existing file keeps its permission bits; a target that is not a
// regular file or not writable is refused. Returns len, 0 on failure.
int write_data_file(const std::string& path, const uint8_t* buf, unsigned len);

// ---- HID channel ------------------------------------------------------------

struct HidReport {
    uint8_t bytes[hidcmd::REPORT_SIZE];  // byte 0 is the command
};

// Closes the open devices, then opens at most max devices matching the
// filters (a filter <= 0 matches everything). Returns the number opened.
int hid_open_devices(int max, int vid, int pid, int usage_page, int usage);
// Receives one report from device num into buf (at most len bytes, len + 1
// <= 516). Returns the report bytes copied, 0 on time-out, -1 on error.
int hid_recv_report(int num, uint8_t* buf, unsigned len, int timeout_ms);
// Sends len bytes as one report (report ID 0 in front on the wire).
// Returns the bytes sent without the ID byte, 0 on time-out, -1 on error.
int hid_send_report(int num, const uint8_t* buf, unsigned len, int timeout_ms);
// Prints "err %ld: %s\n" with the last error code and its text to stdout.
void print_last_error();

// ---- Detection and device state ---------------------------------------------

constexpr size_t LABEL_MAX_CHARS = 63;         // device_label
constexpr size_t VOLUME_LABEL_MAX_CHARS = 62;  // volume_label

struct DeviceState {
    std::string device_label;  // board prefix + firmware version, or "BOOT..."
    std::string root_path;     // drive root ending in '/', empty over HID
    std::string volume_label;  // empty over HID
    bool use_hid = false;
    bool in_bootloader = false;
};

// The reader's information sector: 1024 bytes at offset 8192 of the
// response file; only the NUL-terminated ASCII label at its start is used.
struct InfoSector {
    uint8_t bytes[1024];
};

// The one global device state, rewritten by every detection.
DeviceState& device_state();

// Finds the reader: twice over HID (label query), then as the first
// removable drive, in mount order, whose response file holds a whole
// information sector. Returns true when found; device_state() describes it.
bool find_device();
// The drive scan alone.
bool msc_find_drive();
// Asked after a failed find_device or init_device: one line saying why the
// reader cannot be used when the user can mend the cause (its HID device
// may not be opened by this user; its drive is mounted read-only or not
// writable by this user), else empty.
std::string reader_access_problem();

// ---- One program at a time -------------------------------------------------

// The reader's exclusive lock, taken without waiting when constructed and
// held until destroyed. Every operation that talks to the reader takes it
// before its detection sends anything and holds it for its whole run, so
// that no two programs, of any user, drive the reader at once.
class ReaderLock {
public:
    ReaderLock();
    ~ReaderLock();
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

    bool held() const { return lock_ != nullptr; }
    // When not held: one line for the log that says why; nothing was sent.
    const std::string& problem() const { return problem_; }

private:
    std::unique_ptr<platform::FileLock> lock_;
    std::string problem_;
};

// ---- Cartridge access -------------------------------------------------------

constexpr int CURRENT_FW_VERSION = 320;

struct CartAccess {
    void (*set_address)(uint32_t addr) = nullptr;
    int (*read)(uint32_t addr, uint8_t* buf, uint32_t len) = nullptr;
    int (*cmd_write)(const uint32_t* addrs, const uint32_t* values, int n) = nullptr;
    int (*write)(uint32_t addr, const uint8_t* buf, int len) = nullptr;
};

// The global table filled by every init_device.
CartAccess& cart_access();

// The firmware version that selects the read operation: the number after
// the N64 board's prefix; for the second board's prefix 320 when that number
// is 320 or more, else 319; 0 for any other label.
int firmware_version(const std::string& device_label);
// Fills the table by the firmware version in device_label and sends
// CMD_INIT. Returns the bytes written (512), 0 on failure.
int init_device();
void cart_set_address(uint32_t addr);
int cart_read(uint32_t addr, uint8_t* buf, uint32_t len);
// Sends CMD_SET_ADDRESS first for the SRAM address; 0 when that fails.
int cart_read_legacy(uint32_t addr, uint8_t* buf, uint32_t len);
int cart_write(uint32_t addr, const uint8_t* buf, int len);
int cart_cmd_write(const uint32_t* addrs, const uint32_t* values, int n);
// 512 bytes from / to the EEPROM; only the selector's low two bits are sent.
// cart_eep_read gives 0 without reading when its request could not be sent.
int cart_eep_read(uint8_t* buf, int selector);
int cart_eep_write(const uint8_t* buf, int selector);
