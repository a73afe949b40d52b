// Table inserts, lookups and deletes.
local t = {};
for (local i = 0; i < 200000; i++) t["k" + i] <- i;
local sum = 0;
for (local round = 0; round < 5; round++)
  for (local i = 0; i < 200000; i += 3) sum = (sum + t["k" + i]) & 0xFFFFFFF;
foreach (k, v in t) if (v % 2 == 0) sum -= 1;
print(sum + "\n");
