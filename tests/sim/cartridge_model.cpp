/*
 * Models a cartridge behind the simulated reader: a generated ROM, patterned SRAM and EEPROM, and
 * a window address that drive commands move and the reader's data window reads through. CMD_INIT,
 * CMD_SET_ADDRESS and CMD_WRITE to the two PI address registers set the window, and read_window
 * maps each byte by its domain to ROM or SRAM, with 0xFF elsewhere. EEPROM moves in 512-byte
 * pages; a page write arrives as two 256-byte halves, and the first half is held in eeprom_half_
 * until the second completes the page. Legacy firmware advances the window after every read, while
 * the newer one reads from the window's domain base plus the offset.
 */
#include "cartridge_model.h"

#include <cstring>

namespace sim {
namespace {

// The upper 6 bits pick the domain and the low 26 bits are the offset within it; ROM_DOMAIN and
// SRAM_DOMAIN differ only in those upper bits.
constexpr uint32_t DOMAIN_MASK = ~uint32_t(0x3FFFFFF);
constexpr size_t SECTOR = 512;
constexpr size_t HALF_PAGE = 256;

// Block field offsets.
constexpr size_t ADDRESS_AT = 3;
constexpr size_t LENGTH_AT = 7;
constexpr size_t DATA_AT = 9;
// With the payload at bytes 9..509, one CMD_WRITE carries at most 501 bytes.
constexpr size_t DATA_END = 510;  // the CRC follows
constexpr size_t HALF_AT = 5;
constexpr size_t SELECTOR_AT = 8;
constexpr size_t EEPROM_DATA_AT = 12;

const uint8_t* bytes_of(const CmdBlock& block)
{
    return reinterpret_cast<const uint8_t*>(&block);
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put_be32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = CartridgeModel::pattern_byte(i);
    return bytes;
}

}  // namespace

CartridgeModel::CartridgeModel(SimulatedReader& reader, bool legacy_firmware)
    : reader_(reader),
      legacy_(legacy_firmware),
      rom_(make_rom(DEFAULT_ROM_SIZE, 0x12345678, 0x9ABCDEF0, "NSME", 1)),
      sram_(pattern(SRAM_SIZE)),
      eeprom_(pattern(DEFAULT_EEPROM_SIZE))
{
    reader_.set_label(legacy_ ? "N64_KTB03_FW318" : "N64_KTB03_FW320");
    reader_.on_command(cmd::CMD_INIT, [this](const CmdBlock& b) { on_init(b); });
    reader_.on_command(cmd::CMD_SET_ADDRESS, [this](const CmdBlock& b) { on_set_address(b); });
    reader_.on_command(cmd::CMD_WRITE, [this](const CmdBlock& b) { on_write(b); });
    reader_.on_command(cmd::CMD_EEP_READ, [this](const CmdBlock& b) { on_eep_read(b); });
    reader_.on_command(cmd::CMD_EEP_WRITE, [this](const CmdBlock& b) { on_eep_write(b); });
    reader_.set_data_window([this](uint32_t offset, uint8_t* buf, size_t len) {
        return read_window(offset, buf, len);
    });
}

void CartridgeModel::set_eeprom_size(size_t bytes)
{
    eeprom_ = pattern(bytes);
}

std::vector<uint8_t> CartridgeModel::make_rom(size_t size, uint32_t crc1, uint32_t crc2, const char* game_code,
                                              uint32_t seed)
{
    std::vector<uint8_t> rom(size, 0);
    if (size < 0x40)
        return rom;
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(rom.data(), magic, 4);
    put_be32(&rom[0x04], 0x0000000F);  // clock rate
    put_be32(&rom[0x08], 0x80000400);  // boot address
    put_be32(&rom[0x10], crc1);
    put_be32(&rom[0x14], crc2);
    const char title[] = "SIMULATED CART      ";  // 20 characters
    std::memcpy(&rom[0x20], title, 20);
    std::memcpy(&rom[0x3B], game_code, std::min<size_t>(std::strlen(game_code), 4));
    // xorshift32 would stay at zero forever, so a zero seed is replaced by a fixed nonzero one;
    // each body byte is the top byte of the state.
    uint32_t state = seed ? seed : 0x2545F491;
    for (size_t i = 0x40; i < size; ++i) {
        state ^= state << 13;  // xorshift32
        state ^= state >> 17;
        state ^= state << 5;
        rom[i] = static_cast<uint8_t>(state >> 24);
    }
    return rom;
}

void CartridgeModel::on_init(const CmdBlock&)
{
    window_ = ROM_DOMAIN;
    page_ = 0;
}

void CartridgeModel::on_set_address(const CmdBlock& block)
{
    window_ = le32(bytes_of(block) + ADDRESS_AT);
}

void CartridgeModel::on_write(const CmdBlock& block)
{
    const uint8_t* bytes = bytes_of(block);
    const uint32_t address = le32(bytes + ADDRESS_AT);
    const size_t length = std::min<size_t>(le16(bytes + LENGTH_AT), DATA_END - DATA_AT);
    if (address == PI_ADDRESS_HIGH) {
        // Only bits 16..31 of the window are replaced, e.g. window 0x10000000 and value 0x1001
        // give 0x10010000; the low register below fills bits 0..15 the same way.
        window_ = (window_ & 0x0000FFFF) | uint32_t(le16(bytes + DATA_AT)) << 16;
        return;
    }
    if (address == PI_ADDRESS_LOW) {
        window_ = (window_ & 0xFFFF0000) | le16(bytes + DATA_AT);
        return;
    }
    // Apart from the two registers, writes only reach SRAM; ROM and anything else are ignored, and
    // the copy is cut at the end of SRAM.
    if (address < SRAM_DOMAIN || address >= SRAM_DOMAIN + sram_.size())
        return;
    const size_t at = address - SRAM_DOMAIN;
    std::memcpy(&sram_[at], bytes + DATA_AT, std::min(length, sram_.size() - at));
}

unsigned CartridgeModel::eeprom_page_for(const CmdBlock& block) const
{
    // Only the low 2 bits count: 0 continues at page_, which on_init resets to 0, and 1..3 select
    // that page directly.
    unsigned selector = bytes_of(block)[SELECTOR_AT] & 3;
    return selector == 0 ? page_ : selector;
}

void CartridgeModel::on_eep_read(const CmdBlock& block)
{
    const unsigned page = eeprom_page_for(block);
    std::vector<uint8_t> data(EEPROM_PAGE, 0xFF);
    const size_t start = size_t(page) * EEPROM_PAGE;
    // A page beyond the EEPROM reads as 0xFF: 2048 bytes hold pages 0..3, 512 bytes only page 0.
    // page_ still advances.
    if (start + EEPROM_PAGE <= eeprom_.size())
        std::memcpy(data.data(), &eeprom_[start], EEPROM_PAGE);
    reader_.set_response(data.data(), data.size());
    page_ = page + 1;
}

void CartridgeModel::on_eep_write(const CmdBlock& block)
{
    const uint8_t* bytes = bytes_of(block);
    // Byte 5 equal to 0 marks the first half, which is only held, not written.
    if (bytes[HALF_AT] == 0) {
        eeprom_half_.assign(bytes + EEPROM_DATA_AT, bytes + EEPROM_DATA_AT + HALF_PAGE);
        return;
    }
    const unsigned page = eeprom_page_for(block);
    const size_t start = size_t(page) * EEPROM_PAGE;
    // The page is written only when a first half is held; the held half is dropped either way, so
    // a second half without a first changes nothing.
    if (start + EEPROM_PAGE <= eeprom_.size() && eeprom_half_.size() == HALF_PAGE) {
        std::memcpy(&eeprom_[start], eeprom_half_.data(), HALF_PAGE);
        std::memcpy(&eeprom_[start + HALF_PAGE], bytes + EEPROM_DATA_AT, HALF_PAGE);
    }
    eeprom_half_.clear();
    page_ = page + 1;
}

uint8_t CartridgeModel::byte_at(uint32_t address) const
{
    const uint32_t domain = address & DOMAIN_MASK;
    const size_t offset = address & ~DOMAIN_MASK;
    if (domain == ROM_DOMAIN)
        return offset < rom_.size() ? rom_[offset] : 0xFF;
    if (domain == SRAM_DOMAIN)
        return offset < sram_.size() ? sram_[offset] : 0xFF;
    return 0xFF;
}

size_t CartridgeModel::read_window(uint32_t offset, uint8_t* buf, size_t len)
{
    // Legacy adds the offset to the full window, the newer firmware only to its domain base:
    // window 0x10001000 with offset 0x200 reads 0x10001200 in legacy and 0x10000200 otherwise.
    const uint32_t start = legacy_ ? window_ + offset : (window_ & DOMAIN_MASK) + offset;
    for (size_t i = 0; i < len; ++i)
        buf[i] = byte_at(start + static_cast<uint32_t>(i));
    if (legacy_)
        window_ += static_cast<uint32_t>((len + SECTOR - 1) / SECTOR * SECTOR);
    return len;
}

}  // namespace sim
