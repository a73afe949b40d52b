// Classes: constructors, fields, static members, inheritance and base.
class Animal {
  name = null;
  legs = 4;
  static counter = { made = 0 };  // static members cannot be assigned: count in a table
  constructor(n) { name = n; counter.made++; }
  function describe() { return name + " has " + legs + " legs"; }
  function kind() { return "animal"; }
}
class Bird extends Animal {
  constructor(n) { base.constructor(n); legs = 2; }
  function kind() { return "bird, an " + base.kind(); }
}
local a = Animal("cat"), b = Bird("robin");
print(a.describe() + "; " + b.describe() + "\n");
print(b.kind() + " " + Animal.counter.made + " " + Bird.counter.made + "\n");
print((b instanceof Bird) + " " + (b instanceof Animal) + " " + (a instanceof Bird) + "\n");
print(typeof a + " " + typeof Animal + " " + (b.getclass() == Bird) + " " + (Bird.getbase() == Animal) + "\n");
class Point { x = 0; y = 0; }
function Point::sum() { return x + y; }
local p = Point();
p.x = 3;
local q = clone p;
q.y = 4;
print(p.x + "," + p.y + " " + q.x + "," + q.y + "\n");
try { p.z = 1; } catch (e) { print(e + "\n"); }
print(q.sum() + "\n");
class Shared { list = []; }
local s1 = Shared(), s2 = Shared();
s1.list.append(1);
print(s2.list.len() + "\n");
class WithAttrs </ version = 2 /> {
  </ hidden = true /> secret = 1;
}
print(WithAttrs.getattributes(null).version + " " + WithAttrs.getattributes("secret").hidden + "\n");
local inst = Animal.instance();
print((inst.name == null) + "\n");
local names = [];
foreach (k, v in Point) names.append(k);
names.sort();
foreach (k in names) print(k + " ");
print("\n");
try { Point.newfield <- 1; } catch (e) { print(e + "\n"); }
