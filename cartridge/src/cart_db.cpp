/*
 * Identifies a cartridge from its header, which is changed in place. The first 256 bytes are
 * rearranged into big-endian order, using the byte order that the first word reveals. The cart is
 * then looked up in cartDb, first by the two CRC words and then by the four-byte game code. A
 * match copies the row into info and returns its ROM size; no match returns 0 and leaves info
 * untouched.
 */
#include "cartridge/cart_db.h"

#include <cstring>
#include <utility>

namespace {

constexpr size_t NORMALISED_BYTES = 256;
constexpr size_t CRC1_OFFSET = 0x10;
constexpr size_t CRC2_OFFSET = 0x14;
constexpr size_t GAME_CODE_OFFSET = 0x3B;
constexpr size_t SERIAL_GAME_CODE_AT = 4;

// Where each byte of a big-endian word stands in the delivered word, told by
// the first four bytes as they arrive.
struct ByteOrder {
    uint8_t first_word[4];
    uint8_t source[4];  // big-endian byte i comes from delivered byte source[i]
};

constexpr ByteOrder BYTE_ORDERS[] = {
    {{0x80, 0x37, 0x12, 0x40}, {0, 1, 2, 3}},  // big-endian (.z64)
    {{0x37, 0x80, 0x40, 0x12}, {1, 0, 3, 2}},  // 16-bit pairs swapped (.v64)
    {{0x12, 0x40, 0x80, 0x37}, {2, 3, 0, 1}},  // 16-bit halves swapped
    {{0x40, 0x12, 0x37, 0x80}, {3, 2, 1, 0}},  // little-endian words (.n64)
};

const ByteOrder* find_byte_order(const uint8_t* header)
{
    for (const ByteOrder& order : BYTE_ORDERS) {
        if (std::memcmp(header, order.first_word, 4) == 0)
            return &order;
    }
    return nullptr;
}

void normalise_header(uint8_t* header)
{
    // An unknown first word leaves the header as delivered, and both lookups then read the raw
    // bytes.
    const ByteOrder* order = find_byte_order(header);
    if (!order)
        return;
    for (size_t word = 0; word < NORMALISED_BYTES; word += 4) {
        // The word is copied out first because the writes below overwrite bytes that later indices
        // still read. For example, with source {1,0,3,2}, delivered 37 80 40 12 becomes 80 37 12
        // 40.
        uint8_t delivered[4];
        std::memcpy(delivered, header + word, 4);
        for (size_t i = 0; i < 4; ++i)
            header[word + i] = delivered[order->source[i]];
    }
}

uint32_t read_be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

const CartDbEntry* find_by_crc(uint32_t crc1, uint32_t crc2)
{
    for (size_t i = 0; i < cartDbCount; ++i) {
        if (cartDb[i].crc1 == crc1 && cartDb[i].crc2 == crc2)
            return &cartDb[i];
    }
    return nullptr;
}

const CartDbEntry* find_by_game_code(const uint8_t* code)
{
    for (size_t i = 0; i < cartDbCount; ++i) {
        const char* serial = cartDb[i].serial;
        // Serials shorter than eight characters are skipped, so the memcmp never reads past their
        // terminator.
        if (std::strlen(serial) < SERIAL_GAME_CODE_AT + 4)
            continue;
        if (std::memcmp(serial + SERIAL_GAME_CODE_AT, code, 4) == 0)
            return &cartDb[i];
    }
    return nullptr;
}

void fill_info(const CartDbEntry& row, CartridgeInfo& info)
{
    info.romSize = row.rom_size;
    info.title = QString::fromUtf8(row.title);
    info.ramType = row.ram_type;
    info.ramSize = row.ram_size;
    info.year = QString::fromUtf8(row.year);
    info.publisher = QString::fromUtf8(row.publisher);
    info.altName = QString::fromUtf8(row.alt_name);
    info.serial = QString::fromUtf8(row.serial);
}

}  // namespace

// The header must hold 256 writable bytes, since normalisation rewrites bytes 0 to 255 in place.
int detect_cart_info(uint8_t* header, CartridgeInfo& info)
{
    normalise_header(header);
    const CartDbEntry* row =
        find_by_crc(read_be32(header + CRC1_OFFSET), read_be32(header + CRC2_OFFSET));
    if (!row)
        row = find_by_game_code(header + GAME_CODE_OFFSET);
    if (!row)
        return 0;
    fill_info(*row, info);
    return row->rom_size;
}
