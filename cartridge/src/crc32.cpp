#include "cartridge/crc32.h"

namespace {

constexpr uint32_t REFLECTED_POLY = 0xEDB88320u;
constexpr int SLICES = 8;

using Tables = std::array<std::array<uint32_t, 256>, SLICES>;

// Table 0 is the standard byte table of the polynomial. Table k gives the
// effect of a byte followed by k zero bytes, so eight bytes are folded in
// with one lookup each instead of eight dependent steps.
constexpr Tables make_tables()
{
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ REFLECTED_POLY : c >> 1;
        t[0][i] = c;
    }
    for (int k = 1; k < SLICES; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
}

constexpr Tables TABLES = make_tables();

uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

const std::array<uint32_t, 256>& crc32_table()
{
    return TABLES[0];
}

uint32_t calc_crc32(const uint8_t* data, uint32_t len)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (; len >= 8; data += 8, len -= 8) {
        const uint32_t lo = crc ^ load_le32(data);
        const uint32_t hi = load_le32(data + 4);
        crc = TABLES[7][lo & 0xFFu] ^ TABLES[6][(lo >> 8) & 0xFFu] ^ TABLES[5][(lo >> 16) & 0xFFu]
            ^ TABLES[4][lo >> 24] ^ TABLES[3][hi & 0xFFu] ^ TABLES[2][(hi >> 8) & 0xFFu]
            ^ TABLES[1][(hi >> 16) & 0xFFu] ^ TABLES[0][hi >> 24];
    }
    for (; len > 0; ++data, --len)
        crc = (crc >> 8) ^ TABLES[0][(crc ^ *data) & 0xFFu];
    return ~crc;
}
