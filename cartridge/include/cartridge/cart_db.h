// The built-in title database and the lookup that names the inserted
// cartridge from its ROM header. GUI thread only; the table is constant.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// One title row. Texts are NUL-terminated UTF-8, never null (a column
// without a value is the empty string).
struct CartDbEntry {
    int32_t rom_size;    // bytes
    uint32_t crc1;       // header CRC1, first key
    uint32_t crc2;       // header CRC2, first key
    uint32_t reserved;   // CRC-32 of the whole ROM (.z64 order); not used by the lookup
    uint32_t game_code;  // header game code, first character in the high byte; 0 when unknown
    const char* title;
    int32_t ram_type;    // save type: 0 SRAM, 1 EEPROM, 2 FlashRAM
    int32_t ram_size;    // save bytes; 0 = no save
    const char* note;    // FlashRAM rows: the flash chip
    const char* year;
    const char* publisher;
    const char* alt_name;
    const char* serial;  // e.g. "NUS-NK4J-JPN"; characters 4 to 7 are the game code
};

// Generated at build time from data/n64-titles.csv, in its row order:
// earlier rows win a lookup.
extern const CartDbEntry cartDb[];
extern const size_t cartDbCount;

// What the lookup found; every field comes from the table row.
struct CartridgeInfo {
    QString title;
    QString year;
    QString publisher;
    QString altName;
    QString serial;
    int romSize = 0;  // bytes
    int ramSize = 0;  // bytes; 0 = no save
    int ramType = 0;  // save type code
};

// The header is the first bytes of the cartridge ROM (at least 256) in the
// byte order the reader delivered. Bytes 0 to 255 are brought into
// big-endian order in place; bytes from 256 on are never touched. Looks the
// row up by the CRC pair at 0x10/0x14, else by the game code at 0x3B in the
// serial's characters 4 to 7. Returns the row's rom_size and fills info, or
// returns 0 and leaves info exactly as it was.
int detect_cart_info(uint8_t* header, CartridgeInfo& info);
