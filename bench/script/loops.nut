// Integer loops and arithmetic.
local sum = 0;
for (local i = 0; i < 3000000; i++) {
  sum = ((sum + i * 3) ^ (i >> 2)) & 0x3FFFFFFF;
}
print(sum + "\n");
