// Floats compare by their bits where the language does: a NaN equals itself,
// 0.0 and -0.0 are different keys, unordered counts as greater.
local z = 0.0, nz = -0.0, n = 0.0 / 0, m = -(0.0 / 0);
print((n == n) + " " + (n != n) + " " + (n == m) + " " + (z == nz) + " " + (0 == nz) + "\n");
print((n <=> n) + " " + (n <=> m) + " " + (z <=> nz) + " " + (0 <=> nz) + " " + (1 <=> n) + " " + (n <=> 1) + "\n");
print((n > 1) + " " + (n < 1) + " " + (1 > n) + " " + (n >= 1) + " " + (n <= 1) + "\n");
local t = {};
t[n] <- 1;
t[n] <- 2;
t[z] <- 3;
t[nz] <- 4;
print(t.len() + " " + t[n] + " " + t[z] + " " + t[nz] + "\n");
print([n].find(n) + " " + [z].find(nz) + " " + [1].find(1.0) + " " + [3.5].find(3.5) + "\n");
switch (n) { case n: print("a NaN case matches\n"); break; default: print("no match\n"); }
