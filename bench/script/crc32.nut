// CRC-32 of a generated buffer, table-driven, in script.
local table = array(256, 0);
for (local n = 0; n < 256; n++) {
  local c = n;
  for (local k = 0; k < 8; k++) c = (c & 1) ? (0xEDB88320 ^ (c >>> 1)) : (c >>> 1);
  table[n] = c;
}
local data = array(262144, 0);
for (local i = 0; i < data.len(); i++) data[i] = (i * 31 + 7) & 0xFF;
local crc = 0xFFFFFFFF;
for (local round = 0; round < 4; round++)
  foreach (b in data) crc = table[(crc ^ b) & 0xFF] ^ (crc >>> 8);
print(format("%08x", crc ^ 0xFFFFFFFF) + "\n");
