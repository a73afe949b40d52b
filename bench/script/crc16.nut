// Bit-by-bit CRC-16/CCITT and checksums over a buffer, as mapper scripts do.
local buf = array(65536, 0);
for (local i = 0; i < buf.len(); i++) buf[i] = (i * 131 + (i >> 3)) & 0xFF;
function crc16(data, start, len) {
  local crc = 0xFFFF;
  for (local i = start; i < start + len; i++) {
    crc = crc ^ (data[i] << 8);
    for (local b = 0; b < 8; b++) {
      if (crc & 0x8000) crc = ((crc << 1) ^ 0x1021) & 0xFFFF;
      else crc = (crc << 1) & 0xFFFF;
    }
  }
  return crc;
}
local sum = 0;
for (local block = 0; block < 8; block++) sum = sum ^ crc16(buf, block * 8192, 8192);
local words = 0;
for (local i = 0; i < buf.len(); i += 4)
  words = (words + ((buf[i] << 24) | (buf[i + 1] << 16) | (buf[i + 2] << 8) | buf[i + 3])) & 0x7FFFFFFF;
print(format("%04x %08x", sum, words) + "\n");
