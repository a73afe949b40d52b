// Free variables are shared with the frame that made the closure.
function counter() {
  local n = 0;
  return function() { n++; return n; };
}
local c1 = counter(), c2 = counter();
print(c1() + " " + c1() + " " + c2() + "\n");
local fs = [];
for (local i = 0; i < 3; i++) fs.append(function() { return i; });
foreach (f in fs) print(f() + " ");
print("\n");
local gs = [];
for (local i = 0; i < 3; i++) { local j = i; gs.append(@() j); }
foreach (g in gs) print(g() + " ");
print("\n");
function outer() {
  local x = 1;
  local function mid() { return function() { return x * 100; }; }
  x = 5;
  return mid()();
}
print(outer() + "\n");
local function notself(n) { return n <= 0 ? 0 : notself(n - 1); }
try { notself(2); } catch (e) { print(e + "\n"); }
function global_rec(n) { return n <= 0 ? 0 : n + global_rec(n - 1); }
print(global_rec(4) + "\n");
local hs = [];
foreach (i, v in [10, 20, 30]) hs.append(@() i + ":" + v);
foreach (h in hs) print(h() + " ");
print("\n");
