// while, do-while, for, foreach, break and continue.
local i = 0;
while (i < 5) { i++; if (i == 2) continue; if (i == 4) break; print(i); }
print("\n");
do { print(i); i--; } while (i > 0);
print("\n");
for (local k = 0, m = 10; k < 3; k++, m--) print(k + ":" + m + " ");
print("\n");
for (;;) { print("once\n"); break; }
foreach (v in [10, 20, 30]) print(v + " ");
print("\n");
foreach (idx, v in ["a", "b"]) print(idx + "=" + v + " ");
print("\n");
foreach (idx, c in "hey") print(idx + ":" + c + " ");
print("\n");
local t = { a = 1 };
foreach (k, v in t) print(k + "->" + v + "\n");
local outer = 0;
foreach (a in [1, 2, 3]) { foreach (b in [1, 2, 3]) { if (b == 2) break; outer += a * b; } }
print(outer + "\n");
