// CRC-32/ISO-HDLC, the checksum of zlib and PKZIP, shown after "File CRC: 0x"
// for every file a worker writes.
#pragma once

#include <array>
#include <cstdint>

// The 256-entry table of the reflected polynomial 0xEDB88320
// (entry 1 is 0x77073096, entry 128 is 0xEDB88320).
const std::array<uint32_t, 256>& crc32_table();

// CRC-32 of len bytes at data: start value 0xFFFFFFFF, the reflected
// polynomial, result complemented. An empty input gives 0.
uint32_t calc_crc32(const uint8_t* data, uint32_t len);
