// Lookup order for tables: own slots, the delegate chain, the default
// methods, then the delegate's _get.
local seen = [];
local d = { greeting = "hello", function _get(k) { seen.append(k); return "got " + k; } };
local t = { own = 1 };
t.setdelegate(d);
print(t.own + " " + t.greeting + " " + t.missing + "\n");
print(t.len() + " " + typeof t.rawget + " " + typeof t.clear + " " + typeof t.tostring + "\n");
print(t.rawin("greeting") + " " + ("greeting" in t) + " " + t.rawin("own") + "\n");
try { t.rawget("greeting"); } catch (e) { print(e + "\n"); }
local shadow = { len = function() { return "delegate len"; } };
local t2 = {};
t2.setdelegate(shadow);
print(t2.len() + "\n");
foreach (k in seen) print(k + " ");
print("\n");
// A delegate's _get that throws null reports a missing index.
local strict = {};
strict.setdelegate({ function _get(k) { throw null; } });
try { strict.nothing; } catch (e) { print(e + "\n"); }
// _set and _newslot of the delegate: _newslot only for new keys.
local log = "";
local w = { a = 1 };
w.setdelegate({ function _set(k, v) { log += "set " + k + ";"; }, function _newslot(k, v) { log += "newslot " + k + ";"; } });
w.a = 2; w.b = 3; w.a <- 4; w.c <- 5;
print(log + " " + w.a + " " + w.len() + "\n");
// The delegate's _delslot takes every delete.
local dl = { x = 1 };
dl.setdelegate({ function _delslot(k) { return "kept " + k; } });
print((delete dl.x) + " " + (delete dl.y) + " " + dl.len() + "\n");
// Instances: members, then _get, then the default methods.
class Dyn { real = 1; function _get(k) { return "dyn " + k; } }
local i = Dyn();
print(i.real + " " + i.other + " " + i.getclass + "\n");
