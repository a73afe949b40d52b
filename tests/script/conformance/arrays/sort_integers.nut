// Sorting integers without a comparator: ascending, the extremes included.
local a = [5, -3, 2147483647, -2147483648, 0, 5, 7, -3, 1];
a.sort(); foreach (x in a) print(x + " "); print("\n");
local b = []; for (local i = 0; i < 1000; i++) b.append((i * 7919) % 1009 - 500);
b.sort(); local ok = true; for (local i = 1; i < b.len(); i++) if (b[i-1] > b[i]) ok = false; print(ok + " " + b[0] + " " + b[999] + "\n");
local c = [3, 1.5, 2, -1]; c.sort(); foreach (x in c) print(x + " "); print("\n");
local d = [1]; d.sort(); print(d[0] + "\n"); local e = []; e.sort(); print(e.len() + "\n");
