// Command blocks, their CRC-16 and the command file.
#include "device/device.h"
#include "platform/platform.h"

#include <array>
#include <cstring>

namespace {

// CRC-16/XMODEM table, most significant bit first: entry i is the CRC of
// the byte i alone.
constexpr std::array<uint16_t, 256> make_crc_table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> CRC_TABLE = make_crc_table();

}  // namespace

const char* const CMD_FILE_NAME = "CMD.CMD";
const char* const RESPONSE_FILE_NAME = "D-DRIVER.DMP";
const char* const DUMP_FILE_NAME = "DUMP.ROM";

void cmd_block_init(CmdBlock& block, uint16_t command)
{
    std::memset(&block, 0, sizeof block);
    put_le16(block.cmd, command);
}

void put_le16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void put_le32(uint8_t* p, uint32_t value)
{
    put_le16(p, static_cast<uint16_t>(value));
    put_le16(p + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t crc16_xmodem(const uint8_t* data, size_t len)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ CRC_TABLE[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

int msc_send_cmd(CmdBlock* blocks, unsigned len)
{
    // Only whole blocks are stamped: a stray tail never makes the stamp run
    // past the caller's buffer.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(blocks);
    for (unsigned i = 0; i + cmd::BLOCK_SIZE <= len; i += cmd::BLOCK_SIZE) {
        bytes[i] = cmd::MAGIC;
        uint16_t crc = crc16_xmodem(bytes + i, cmd::CRC_OFFSET);
        bytes[i + cmd::CRC_OFFSET] = static_cast<uint8_t>(crc >> 8);
        bytes[i + cmd::CRC_OFFSET + 1] = static_cast<uint8_t>(crc);
    }
    const std::string& root = device_state().root_path;
    if (root.empty())
        return 0;
    // A command file cut short (a full drive) would have the reader take up
    // only the blocks that landed: anything but the whole run is a failure.
    int written = platform::files().create_and_write(root + CMD_FILE_NAME, bytes, len);
    return written >= 0 && static_cast<unsigned>(written) == len ? written : 0;
}

int cart_send_cmd(CmdBlock* blocks, unsigned len)
{
    return msc_send_cmd(blocks, len);
}
