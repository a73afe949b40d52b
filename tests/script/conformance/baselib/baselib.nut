// The base library.
print(type(1) + " " + type("s") + " " + type(null) + " " + type(print) + " " + type([]) + "\n");
local a = array(3, 7);
print(a.len() + " " + a[2] + " " + array(2).len() + "\n");
assert(true);
try { assert(false); } catch (e) { print(e + "\n"); }
local f = compilestring("return 6 * 7;");
print(f() + "\n");
try { compilestring("local = ;"); } catch (e) { print(e + "\n"); }
print((getroottable() == ::getroottable()) + " " + typeof getconsttable() + "\n");
print(_version_ + " " + _intsize_ + " " + _floatsize_ + " " + _charsize_ + "\n");
function who() { return callee(); }
print((who() == who) + "\n");
local info = getstackinfos(1);
print(info.func + " " + info.line + "\n");
const LIMIT = 10;
print(LIMIT * 2 + "\n");
enum Color { Red, Green = 10, Blue }
print(Color.Red + " " + Color.Green + " " + Color.Blue + "\n");
error("to the error stream\n");
::newglobal <- 5;
print(newglobal + "\n");
print(format("%s-%d", "a", 1) + "\n");
try { print("a", "b"); } catch (e) { print(e + "\n"); }
try { format("%d", "x"); } catch (e) { print(e + "\n"); }
try { type(); } catch (e) { print(e + "\n"); }
print(typeof collectgarbage() + "\n");
