// Leaving a try block by break, continue or return ends it: a later error
// is not caught by it.
function probe(kind) {
  local out = "";
  for (local i = 0; i < 3; i++) {
    try {
      if (kind == "break" && i == 1) break;
      if (kind == "continue" && i == 1) continue;
      if (kind == "return" && i == 1) return out + "returned";
      out += i;
    } catch (e) {
      out += "inner:" + e;
    }
  }
  return out;
}
foreach (k in ["break", "continue", "return"]) {
  try {
    print(k + " " + probe(k) + "\n");
    throw "after " + k;
  } catch (e) {
    print("outer caught " + e + "\n");
  }
}
function nested(n) {
  try {
    try {
      if (n == 0) throw "deep";
      return nested(n - 1);
    } catch (e) {
      throw e + n;
    }
  } catch (e2) {
    return "[" + e2 + "]";
  }
}
print(nested(3) + "\n");
local log = "";
for (local i = 0; i < 4; i++) {
  switch (i) {
    case 1:
      try { log += "a"; continue; } catch (e) {}
    case 2:
      try { log += "b"; break; } catch (e) {}
    default:
      log += "c";
  }
  log += i;
}
print(log + "\n");
try { [1, 2].sort(function(a, b) { throw "from sort"; }); } catch (e) { print(e + "\n"); }
try { local x = null; x.y = 1; } catch (e) { print(e + "\n"); }
function thrower() { throw { code = 7 }; }
try { thrower(); } catch (e) { print("table " + e.code + "\n"); }
