class A { x = 1; }
local a = A();
A.rawset("y", 2);
print(a.y);
A.rawset("x", function() {});
print(a.x);
