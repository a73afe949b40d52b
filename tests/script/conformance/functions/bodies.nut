// Function bodies are any statement; constructors may be declared as functions.
function double(x) return x * 2;
function sign(x) if (x < 0) return -1; else if (x > 0) return 1; else return 0;
local count = 0;
local bump = function() count++, count++;
bump();
print(double(21) + " " + sign(-5) + sign(0) + sign(7) + " " + count + "\n");
local function twice(f, x) return f(f(x));
print(twice(@(v) v + 1, 1) + "\n");
function nothing();
print(nothing() + "\n");
class Shape {
  name = null;
  function area();                      // declared, defined below
  function describe() return name + " " + area();
  function constructor(n) { name = n; }
}
function Shape::area() { return 0; }
class Square extends Shape {
  side = 0;
  constructor(s) { base.constructor("square"); side = s; }
  function area() return side * side
  function perimeter() return 4 * side;
}
local sq = Square(3);
print(sq.describe() + " " + sq.perimeter() + " " + Shape("blob").describe() + "\n");
class Later { v = 0; }
function Later::constructor(x) { v = x * 10; }
print(Later(4).v + "\n");
local constructor = "a name too";
local t = { constructor() { return "method" } };
print(constructor + " " + t.constructor() + "\n");
local loops = 0;
do loops++ while (loops < 3)
print(loops + "\n");
