// Metamethods of classes and table delegates.
class Vec {
  x = 0; y = 0;
  constructor(a, b) { x = a; y = b; }
  function _add(o) { return Vec(x + o.x, y + o.y); }
  function _sub(o) { return Vec(x - o.x, y - o.y); }
  function _mul(k) { return Vec(x * k, y * k); }
  function _div(k) { return Vec(x / k, y / k); }
  function _modulo(k) { return Vec(x % k, y % k); }
  function _unm() { return Vec(-x, -y); }
  function _tostring() { return "(" + x + "," + y + ")"; }
  function _cmp(o) { return (x + y) - (o.x + o.y); }
  function _typeof() { return "Vec"; }
  function _call(self, k) { return x * k; }
  function _cloned(orig) { x = orig.x + 1000; }
}
local a = Vec(1, 2), b = Vec(10, 20);
print((a + b) + " " + (b - a) + " " + (a * 3) + " " + (b / 2) + " " + (b % 3) + " " + (-a) + "\n");
print((a < b) + " " + (a > b) + " " + (a <=> b) + " " + (a == a) + " " + typeof a + " " + a(5) + "\n");
print((clone a) + "\n");
class Bag {
  data = null;
  constructor() { data = {}; }
  function _get(k) { if (k in data) return data[k]; throw null; }
  function _set(k, v) { data[k] <- v; }
  function _nexti(prev) {
    local keys = ["one", "two"];
    if (prev == null) return keys[0];
    local i = keys.find(prev);
    return i + 1 < keys.len() ? keys[i + 1] : null;
  }
}
local bag = Bag();
bag.one = 1;
bag.two = 2;
print(bag.one + bag.two + "\n");
foreach (k, v in bag) print(k + "=" + v + " ");
print("\n");
try { print(bag.three); } catch (e) { print(e + "\n"); }
local proto = {
  _newslot = function(k, v) { ::print("newslot " + k + "\n"); },
  _delslot = function(k) { ::print("delslot " + k + "\n"); },
  _tostring = function() { return "custom table"; }
};
local t = {};
t.setdelegate(proto);
t.x <- 1;
delete t.y;
print(t + "\n");
class Base { function _inherited(attrs) { ::print("inherited\n"); } }
class Derived extends Base {}
class Rec {
  function _newmember(k, v, attrs, isstatic) { ::print("member " + k + " " + isstatic + "\n"); }
  count = 1;
  static shared = 2;
}
Rec.extra <- 5;  // <- adds the member itself
Rec.newmember("viaCall", 6);
print(("extra" in Rec) + " " + ("viaCall" in Rec) + "\n");
