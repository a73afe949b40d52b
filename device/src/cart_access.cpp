// Cartridge commands over the drive link and the access table chosen by
// the reader's firmware version.
#include "device/device.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

namespace {

const char* const N64_BOARD_PREFIX = "N64_KTB03_FW";
const char* const GEN_BOARD_PREFIX = "GEN_KTB02_FW";
constexpr size_t BOARD_PREFIX_CHARS = 12;

constexpr uint32_t SRAM_ADDRESS = 0x08000000;
constexpr uint32_t DATA_WINDOW_MASK = 0x3FFFFFF;
constexpr int WRITE_CHUNK = 64;
constexpr unsigned EEPROM_PAGE = 512;
constexpr unsigned EEPROM_HALF = 256;

// Block field offsets (bytes from the start of the block).
constexpr size_t ADDRESS_AT = 3;
constexpr size_t LENGTH_AT = 7;
constexpr size_t DATA_AT = 9;
constexpr size_t HALF_AT = 5;
constexpr size_t SELECTOR_AT = 8;
constexpr size_t EEPROM_DATA_AT = 12;

uint8_t* bytes_of(CmdBlock& block)
{
    return reinterpret_cast<uint8_t*>(&block);
}

bool has_prefix(const std::string& label, const char* prefix)
{
    return label.size() >= BOARD_PREFIX_CHARS && label.compare(0, BOARD_PREFIX_CHARS, prefix) == 0;
}

// A signed decimal number as atoi reads it: leading white space, a sign,
// digits up to the first other character; no digits give 0. Out-of-range
// values saturate instead of overflowing.
int parse_decimal(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    value = negative ? -value : value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

// CMD_SET_ADDRESS; the bytes sent (512), 0 when the command file failed.
int send_set_address(uint32_t addr)
{
    CmdBlock block;
    cmd_block_init(block, cmd::CMD_SET_ADDRESS);
    put_le32(bytes_of(block) + ADDRESS_AT, addr);
    return cart_send_cmd(&block, sizeof block);
}

}  // namespace

CartAccess& cart_access()
{
    static CartAccess table;
    return table;
}

int firmware_version(const std::string& device_label)
{
    int version = 0;
    const std::string number = device_label.size() > BOARD_PREFIX_CHARS
                                   ? device_label.substr(BOARD_PREFIX_CHARS)
                                   : std::string();
    if (has_prefix(device_label, N64_BOARD_PREFIX))
        version = parse_decimal(number);
    if (has_prefix(device_label, GEN_BOARD_PREFIX))
        version = parse_decimal(number) >= CURRENT_FW_VERSION ? CURRENT_FW_VERSION : CURRENT_FW_VERSION - 1;
    return version;
}

int init_device()
{
    CmdBlock block;
    cmd_block_init(block, cmd::CMD_INIT);
    int version = firmware_version(device_state().device_label);
    CartAccess& table = cart_access();
    table.set_address = cart_set_address;
    table.cmd_write = cart_cmd_write;
    table.write = cart_write;
    table.read = version >= CURRENT_FW_VERSION ? cart_read : cart_read_legacy;
    return cart_send_cmd(&block, sizeof block);
}

void cart_set_address(uint32_t addr)
{
    send_set_address(addr);
}

int cart_read(uint32_t addr, uint8_t* buf, uint32_t len)
{
    return msc_read_dump(static_cast<int32_t>(addr & DATA_WINDOW_MASK), buf, len);
}

int cart_read_legacy(uint32_t addr, uint8_t* buf, uint32_t len)
{
    // Without the address command the window still shows the ROM: reading
    // it would pass ROM bytes off as the SRAM.
    if (addr == SRAM_ADDRESS && send_set_address(SRAM_ADDRESS) == 0)
        return 0;
    return msc_read_dump(0, buf, len);
}

int cart_write(uint32_t addr, const uint8_t* buf, int len)
{
    if (len <= 0)
        return cart_send_cmd(nullptr, 0);
    const int count = (len + WRITE_CHUNK - 1) / WRITE_CHUNK;
    std::vector<CmdBlock> blocks(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
        cmd_block_init(blocks[j], cmd::CMD_WRITE);
        uint8_t* block = bytes_of(blocks[j]);
        put_le32(block + ADDRESS_AT, addr + static_cast<uint32_t>(WRITE_CHUNK * j));
        put_le16(block + LENGTH_AT, WRITE_CHUNK);
        const int remaining = len - WRITE_CHUNK * j;
        std::memcpy(block + DATA_AT, buf + WRITE_CHUNK * j,
                    static_cast<size_t>(remaining < WRITE_CHUNK ? remaining : WRITE_CHUNK));
    }
    return cart_send_cmd(blocks.data(), static_cast<unsigned>(count * sizeof(CmdBlock)));
}

int cart_cmd_write(const uint32_t* addrs, const uint32_t* values, int n)
{
    if (n <= 0)
        return cart_send_cmd(nullptr, 0);
    std::vector<CmdBlock> blocks(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        cmd_block_init(blocks[i], cmd::CMD_WRITE);
        uint8_t* block = bytes_of(blocks[i]);
        put_le32(block + ADDRESS_AT, addrs[i]);
        put_le16(block + LENGTH_AT, 2);
        put_le16(block + DATA_AT, static_cast<uint16_t>(values[i]));
    }
    return cart_send_cmd(blocks.data(), static_cast<unsigned>(n * sizeof(CmdBlock)));
}

int cart_eep_read(uint8_t* buf, int selector)
{
    CmdBlock block;
    cmd_block_init(block, cmd::CMD_EEP_READ);
    bytes_of(block)[SELECTOR_AT] = static_cast<uint8_t>(selector & 3);
    // A request that never reached the reader leaves the previous page's
    // reply in the response file; it must not be taken for this page.
    if (cart_send_cmd(&block, sizeof block) == 0)
        return 0;
    return msc_read_response(0, buf, EEPROM_PAGE);
}

int cart_eep_write(const uint8_t* buf, int selector)
{
    CmdBlock blocks[2];
    for (unsigned half = 0; half < 2; ++half) {
        cmd_block_init(blocks[half], cmd::CMD_EEP_WRITE);
        uint8_t* block = bytes_of(blocks[half]);
        block[HALF_AT] = static_cast<uint8_t>(half);
        block[SELECTOR_AT] = static_cast<uint8_t>(selector & 3);
        std::memcpy(block + EEPROM_DATA_AT, buf + EEPROM_HALF * half, EEPROM_HALF);
    }
    return cart_send_cmd(blocks, sizeof blocks);
}
