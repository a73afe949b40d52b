// A cartridge in the simulated reader: ROM, SRAM and EEPROM behind the
// reader's window address, as docs/reader-protocol.md describes.
#pragma once

#include "simulated_reader.h"

#include <cstdint>
#include <vector>

namespace sim {

class CartridgeModel {
public:
    static constexpr uint32_t ROM_DOMAIN = 0x10000000;
    static constexpr uint32_t SRAM_DOMAIN = 0x08000000;
    static constexpr uint32_t PI_ADDRESS_HIGH = 0x04600004;
    static constexpr uint32_t PI_ADDRESS_LOW = 0x04600006;
    static constexpr size_t DEFAULT_ROM_SIZE = 256 * 1024;  // 2 Mbit
    static constexpr size_t SRAM_SIZE = 32 * 1024;
    static constexpr size_t DEFAULT_EEPROM_SIZE = 2048;      // 16 Kbit
    static constexpr size_t EEPROM_PAGE = 512;

    // Attaches to the reader (its handlers and data window) and sets its
    // label to "N64_KTB03_FW320", or "N64_KTB03_FW318" for legacy firmware.
    explicit CartridgeModel(SimulatedReader& reader, bool legacy_firmware = false);

    std::vector<uint8_t>& rom() { return rom_; }
    std::vector<uint8_t>& sram() { return sram_; }
    std::vector<uint8_t>& eeprom() { return eeprom_; }
    // 512 or 2048 bytes; the contents are refilled with the pattern.
    void set_eeprom_size(size_t bytes);
    uint32_t window_address() const { return window_; }
    // The EEPROM page that selector 0 moves next.
    unsigned eeprom_page() const { return page_; }

    // A big-endian (.z64) ROM: first word 80 37 12 40, CRC1 at 0x10, CRC2 at
    // 0x14, a title at 0x20, game_code (up to 4 characters) at 0x3B, and a
    // pseudo-random body from 0x40 given by seed.
    static std::vector<uint8_t> make_rom(size_t size, uint32_t crc1, uint32_t crc2, const char* game_code,
                                         uint32_t seed);
    // The fill of SRAM and EEPROM: byte i is (i * 7 + 3) & 0xFF.
    static uint8_t pattern_byte(size_t i) { return static_cast<uint8_t>(i * 7 + 3); }

private:
    void on_init(const CmdBlock& block);
    void on_set_address(const CmdBlock& block);
    void on_write(const CmdBlock& block);
    void on_eep_read(const CmdBlock& block);
    void on_eep_write(const CmdBlock& block);
    size_t read_window(uint32_t offset, uint8_t* buf, size_t len);
    uint8_t byte_at(uint32_t address) const;
    unsigned eeprom_page_for(const CmdBlock& block) const;

    SimulatedReader& reader_;
    bool legacy_;
    std::vector<uint8_t> rom_;
    std::vector<uint8_t> sram_;
    std::vector<uint8_t> eeprom_;
    uint32_t window_ = ROM_DOMAIN;
    unsigned page_ = 0;
    std::vector<uint8_t> eeprom_half_;  // bytes 0..255 of a page being written
};

}  // namespace sim
