// A suspended generator keeps its locals and open try blocks.
function gen() {
  local n = 0;
  try {
    yield n++;
    yield n++;
    throw "inside " + n;
  } catch (e) {
    yield "caught " + e;
  }
  for (local i = 0; i < 2; i++) {
    try { yield "loop " + i; } catch (e) {}
  }
  return "end " + n;
}
local g = gen();
local out = [];
while (g.getstatus() != "dead") out.append(resume g);
print(out.reduce(@(a, b) a + ", " + b) + "\n");
function failing() { yield 1; throw "broken"; }
local f = failing();
print((resume f) + "\n");
try { resume f; } catch (e) { print(e + " " + f.getstatus() + "\n"); }
try { resume f; } catch (e) { print(e + "\n"); }
function outer() { foreach (v in gen()) if (typeof v == "string" && v.find("loop") == 0) return v; }
print(outer() + "\n");
function counter(limit) { for (local i = 0; i < limit; i++) yield i * i; }
local total = 0;
foreach (k, v in counter(5)) total += k * 100 + v;
print(total + "\n");
local self = null;
function selfish() { yield resume self; }
self = selfish();
try { resume self; } catch (e) { print(e + "\n"); }
