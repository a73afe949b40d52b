// String building and slicing.
local parts = [];
for (local i = 0; i < 100000; i++) parts.append("item" + i);
local s = "";
for (local i = 0; i < 20000; i++) s += parts[i].slice(0, 3);
local n = 0;
foreach (p in parts) n += p.len();
print(s.len() + " " + n + " " + format("%08x", n) + "\n");
