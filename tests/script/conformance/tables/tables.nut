// Tables: slots, <-, delete, in, delegates and raw access.
local t = { a = 1, ["b"] = 2, "c": 3, function f() { return "f"; } };
t.d <- 4;
print(t.a + t.b + t.c + t.d + " " + t.f() + " " + t.len() + "\n");
print(("a" in t) + " " + ("zz" in t) + "\n");
print(delete t.a + " " + ("a" in t) + " " + t.len() + "\n");
try { t.nope = 1; } catch (e) { print(e + "\n"); }
try { print(t.nope); } catch (e) { print(e + "\n"); }
try { t.rawget("missing"); } catch (e) { print(e + "\n"); }
local parent = { greet = function() { return "hi " + name; } };
local child = { name = "kid" };
child.setdelegate(parent);
print(child.greet() + " " + ("greet" in child) + " " + (child.getdelegate() == parent) + "\n");
t.rawset("r", 9);
print(t.rawget("r") + " " + t.rawin("r") + "\n");
local keys = 0;
foreach (k, v in t) keys++;
print(keys + "\n");
t.clear();
print(t.len() + "\n");
local n = {};
n[1] <- "int"; n[1.0] <- "float"; n[true] <- "bool";
print(n[1] + " " + n[1.0] + " " + n[true] + " " + n.len() + "\n");
