// Bootloader commands over the HID link and the drive link.
#include "firmware/bootloader.h"

#include "device/device.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int HID_DEVICE = 0;
constexpr int HID_TIMEOUT_MS = 100;
constexpr unsigned REPORT_SIZE = hidcmd::REPORT_SIZE;
constexpr unsigned BLOCK_SIZE = cmd::BLOCK_SIZE;

// Block parameter offsets (bytes of the whole block).
constexpr unsigned B_MODE_1 = 3;
constexpr unsigned B_MODE_2 = 4;
constexpr unsigned B_ADDR = 3;
constexpr unsigned B_COUNT = 7;
constexpr unsigned B_DATA = 12;

// Report field offsets.
constexpr unsigned R_ADDR = 1;
constexpr unsigned R_MARKER = 4;
constexpr unsigned R_COUNT = 4;
constexpr unsigned R_DATA = 6;

bool use_hid()
{
    return device_state().use_hid;
}

uint8_t* block_bytes(CmdBlock& block)
{
    return reinterpret_cast<uint8_t*>(&block);
}

// Addresses travel over HID as their bits 0..23 only.
void put_hid_addr(uint8_t* report, uint32_t addr)
{
    report[R_ADDR] = uint8_t(addr);
    report[R_ADDR + 1] = uint8_t(addr >> 8);
    report[R_ADDR + 2] = uint8_t(addr >> 16);
}

void hid_send(const uint8_t* report)
{
    hid_send_report(HID_DEVICE, report, REPORT_SIZE, HID_TIMEOUT_MS);
}

// Receives one reply into a cleared buffer, so a lost reply reads as zeros.
void hid_receive(uint8_t* reply)
{
    std::memset(reply, 0, REPORT_SIZE);
    hid_recv_report(HID_DEVICE, reply, REPORT_SIZE, HID_TIMEOUT_MS);
}

int send_addr_command(uint16_t command, uint32_t addr)
{
    CmdBlock block;
    cmd_block_init(block, command);
    put_le32(block_bytes(block) + B_ADDR, addr);
    return msc_send_cmd(&block, BLOCK_SIZE);
}

// 1 when the report went out, 0 when it could not be sent: the caller must
// know whether the reader was told to restart.
int hid_reboot(bool to_bootloader)
{
    uint8_t report[REPORT_SIZE] = {};
    report[0] = hidcmd::HID_REBOOT;
    if (to_bootloader)
        std::memcpy(report + R_MARKER, BOOT_MARKER, sizeof BOOT_MARKER);
    return hid_send_report(HID_DEVICE, report, REPORT_SIZE, HID_TIMEOUT_MS) > 0 ? 1 : 0;
}

// The restart goes out twice: first as CMD_REBOOT, then the same block with
// its command number changed to that of CMD_REBOOT_GO; msc_send_cmd stamps
// a new CRC over the changed block. Without the first the second does
// nothing, so a first send that failed makes the result 0.
int msc_reboot(uint8_t mode)
{
    CmdBlock block;
    cmd_block_init(block, cmd::CMD_REBOOT);
    block_bytes(block)[B_MODE_1] = mode;
    block_bytes(block)[B_MODE_2] = mode;
    const bool armed = msc_send_cmd(&block, BLOCK_SIZE) == int(BLOCK_SIZE);
    block.cmd[1] = uint8_t(cmd::CMD_REBOOT_GO >> 8);
    const int written = msc_send_cmd(&block, BLOCK_SIZE);
    return armed ? written : 0;
}

int hid_write(uint32_t addr, const uint8_t* buf, uint32_t len)
{
    // One report buffer for the whole call: the bytes behind a short last
    // chunk keep what the previous report put there.
    uint8_t report[REPORT_SIZE] = {};
    uint8_t reply[REPORT_SIZE];
    for (uint32_t offset = 0; offset < len; offset += HID_WRITE_CHUNK) {
        const uint32_t count = std::min(HID_WRITE_CHUNK, len - offset);
        report[0] = hidcmd::HID_WRITE;
        put_hid_addr(report, addr + offset);
        put_le16(report + R_COUNT, uint16_t(count));
        std::memcpy(report + R_DATA, buf + offset, count);
        hid_send(report);
        hid_receive(reply);
    }
    return 1;
}

int msc_write(uint32_t addr, const uint8_t* buf, uint32_t len)
{
    const uint32_t blocks = (len + MSC_WRITE_CHUNK - 1) / MSC_WRITE_CHUNK;
    std::vector<CmdBlock> run(blocks);
    for (uint32_t k = 0; k < blocks; ++k) {
        const uint32_t offset = k * MSC_WRITE_CHUNK;
        const uint32_t count = std::min(MSC_WRITE_CHUNK, len - offset);
        uint8_t* b = block_bytes(run[k]);
        cmd_block_init(run[k], cmd::CMD_WRITE_BANK);
        put_le32(b + B_ADDR, addr + offset);
        put_le16(b + B_COUNT, uint16_t(count));
        std::memcpy(b + B_DATA, buf + offset, count);
    }
    return msc_send_cmd(run.data(), blocks * BLOCK_SIZE);
}

}  // namespace

int reboot_device(int to_bootloader)
{
    const uint8_t mode = uint8_t(to_bootloader);
    if (use_hid())
        return hid_reboot(mode != 0);
    return msc_reboot(mode);
}

int boot_update_init()
{
    CmdBlock block;
    cmd_block_init(block, cmd::CMD_UPDATE_INIT);
    return msc_send_cmd(&block, BLOCK_SIZE);
}

int boot_erase_bank(uint32_t addr)
{
    if (!use_hid())
        return send_addr_command(cmd::CMD_ERASE_BANK, addr);
    uint8_t report[REPORT_SIZE] = {};
    uint8_t reply[REPORT_SIZE];
    report[0] = hidcmd::HID_ERASE_BANK;
    put_hid_addr(report, addr);
    hid_send(report);
    hid_receive(reply);
    return 1;
}

uint32_t boot_bank_crc(uint32_t addr)
{
    if (!use_hid()) {
        // A query that never reached the reader would read the answer to an
        // earlier one, which may match this bank's expected checksum.
        if (send_addr_command(cmd::CMD_BANK_CRC, addr) == 0)
            return 0;
        uint8_t crc[2] = {};
        if (msc_read_response(0, crc, sizeof crc) == 0)
            return 0;
        return uint32_t(crc[0]) | uint32_t(crc[1]) << 8;
    }
    uint8_t report[REPORT_SIZE] = {};
    uint8_t reply[REPORT_SIZE];
    report[0] = hidcmd::HID_BANK_CRC;
    put_hid_addr(report, addr);
    hid_send(report);
    hid_receive(reply);
    return uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16
        | uint32_t(reply[3]) << 24;
}

int boot_write(uint32_t addr, const uint8_t* buf, uint32_t len)
{
    if (use_hid())
        return hid_write(addr, buf, len);
    return msc_write(addr, buf, len);
}

void busyWaitMs(int ms)
{
    platform::Clock& clock = platform::clock();
    const int64_t start = clock.monotonic_ms();
    while (clock.monotonic_ms() - start < ms) {
    }
}
