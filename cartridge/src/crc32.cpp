#include "cartridge/crc32.h"

namespace {

constexpr uint32_t REFLECTED_POLY = 0xEDB88320u;

constexpr std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ REFLECTED_POLY : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> TABLE = make_table();

}  // namespace

const std::array<uint32_t, 256>& crc32_table()
{
    return TABLE;
}

uint32_t calc_crc32(const uint8_t* data, uint32_t len)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < len; ++i)
        crc = (crc >> 8) ^ TABLE[(crc ^ data[i]) & 0xFFu];
    return ~crc;
}
