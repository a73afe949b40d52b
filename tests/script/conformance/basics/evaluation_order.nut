// Operands that are locals are read where the operation happens, after the
// other operands have been evaluated.
local a = [0, 0, 0]; local i = 0; a[i] = (i++) + 100; print(a[0] + " " + a[1] + " " + i + "\n");
local b = [0, 0, 0]; local j = 0; b[j] = (j = 2) + 100; print(b[0] + " " + b[2] + "\n");
local t = {v = 1}; local u = t; t.v = (t = {v = 2}).v + 10; print(u.v + " " + t.v + "\n");
local x = 1; local y = x + (x = 5); print(y + "\n");
local s = 3; s += (s = 10); print(s + "\n");
local p = 1; local q = p++ + p; print(q + "\n");
local m = [1, 2, 3]; local n = 0; m[n++] = n; print(m[0] + " " + m[1] + "\n");
local c = [5, 6, 7]; local k = 0; print((c[k] + c[k = 2] + c[k]) + "\n");
function deep(n) { if (n == 0) return 0; return 1 + deep(n - 1); }
print(deep(90000) + "\n");
