class A { x = 1; function f() {} }
local a = A();
try { A.rawset("y", 2); } catch (e) { print(e + "\n"); }
try { A.rawset("f", 5); } catch (e) { print(e + "\n"); }
A.rawset("x", 7); A.rawset("f", function() { return 9; });
print(A().x + " " + a.f() + " " + a.x + "\n");
try { A.newmember("z", 1); } catch (e) { print(e + "\n"); }
