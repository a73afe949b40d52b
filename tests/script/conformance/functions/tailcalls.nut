// `return f(...)` replaces the caller's frame: tail recursion runs in
// constant depth, and the replaced frames are gone from the call stack.
function count(n, acc) { if (n == 0) return acc; return count(n - 1, acc + 1); }
print("count " + count(100000, 0) + "\n");

function isEven(n) { if (n == 0) return true; return isOdd(n - 1); }
function isOdd(n) { if (n == 0) return false; return isEven(n - 1); }
print("even " + isEven(100001) + " " + isEven(100000) + "\n");

class Walker {
  steps = 0;
  function walk(n) { if (n == 0) return steps; steps++; return this.walk(n - 1); }
  function walkBare(n) { if (n == 0) return steps; steps++; return walk(n - 1); }
}
print("method " + Walker().walk(100000) + " " + Walker().walkBare(100000) + "\n");

function down(n) { if (n == 0) return "root"; return ::down(n - 1); }
print("root " + down(100000) + "\n");

tbl <- { function loop(n) { if (n == 0) return "table"; return tbl.loop(n - 1); } };
print("table " + tbl.loop(100000) + "\n");

// Callees with more and fewer locals than the caller, defaults and varargs.
function many(a, b = 2, c = 3) { local x = a + b + c; local y = x * 2; return y; }
function few(n) { return many(n); }
function spread(...) { return vargv.len(); }
function toSpread() { local q = 1; return spread(1, 2, 3, 4); }
print("shapes " + few(1) + " " + toSpread() + "\n");

// A closure capturing the replaced frame's local keeps it.
function apply(f) { return f(); }
function capture(n) { local kept = n * 10; return apply(function() { return kept; }); }
print("captured " + capture(4) + "\n");

// Which frames are left: names of the stack above the probe.
function names() {
  local s = "";
  local i = 1;
  local info;
  while ((info = getstackinfos(i)) != null) { s += info.func + " "; i++; }
  return s;
}
function leaf() { return names(); }
function plain() { return leaf(); }
function inTry() { try { return leaf(); } catch (e) {} }
function inCatch() { try { throw 1; } catch (e) { return leaf(); } }
function inLoop() { foreach (x in [1]) return leaf(); }
function ternary(c) { return c ? leaf() : leaf(); }
function both() { return true && leaf(); }
function comma() { return 1, leaf(); }
function viaNative() { return names.call(this); }
function gen() { yield leaf(); return leaf(); }
foreach (f in [plain, inTry, inCatch, inLoop, both, comma, viaNative]) print(f() + "\n");
print(ternary(true) + "\n");
local g = gen();
print((resume g) + "\n");
print((resume g) + "\n");
print(names() + "\n");
