// Classes with metamethods: vector arithmetic, comparison, virtual fields, calls.
class Vec {
  x = 0; y = 0;
  constructor(a, b) { x = a; y = b; }
  function _add(o) { return Vec(x + o.x, y + o.y); }
  function _sub(o) { return Vec(x - o.x, y - o.y); }
  function _mul(k) { return Vec(x * k, y * k); }
  function _cmp(o) { local a = x * x + y * y, b = o.x * o.x + o.y * o.y; return a < b ? -1 : a > b ? 1 : 0; }
  function _tostring() { return "(" + x + "," + y + ")"; }
}
class Bag {
  store = null;
  constructor() { store = {}; }
  function _get(k) { if (k in store) return store[k]; throw null; }
  function _set(k, v) { store[k] <- v; }
  function _call(self, a) { return a * 2; }
}
local acc = Vec(0, 0);
local bigger = 0;
for (local i = 0; i < 60000; i++) {
  local v = Vec(i % 17, i % 13);
  acc = acc + v - Vec(1, 1) * 2;
  if (v > Vec(8, 6)) bigger++;
}
local bag = Bag();
bag.seen = 0;
local calls = 0;
for (local i = 0; i < 60000; i++) {
  bag.seen = bag.seen + 1;
  calls += bag(i & 7);
}
print(acc + " " + bigger + " " + bag.seen + " " + calls + "\n");
