// Strings: concatenation, indexing and the string default delegate.
local s = "Hello";
print(s.len() + " " + s[0] + " " + s[-1] + " " + s.slice(1, 3) + " " + s.slice(-3) + "\n");
print(s.toupper() + " " + s.tolower() + " " + s.find("l") + " " + s.find("l", 3) + " " + s.find("z") + "\n");
print("abc".find("a", 99) + "\n");
print("12abc".tointeger() + " " + "0x10".tointeger() + " " + "2.5".tofloat() + " " + "-3".tointeger() + "\n");
try { "".tointeger(); } catch (e) { print(e + "\n"); }
print("x" + 1 + " " + 1 + "x" + " " + "n=" + 0.25 + " " + "b=" + true + "\n");
print((65).tochar() + (66).tochar() + " " + (3.9).tointeger() + " " + (3).tofloat() + " " + (7).tostring() + "\n");
print(typeof "" + " " + typeof 1 + " " + typeof 1.0 + " " + typeof null + " " + typeof {} + " " + typeof [] + "\n");
print(format("%d|%5d|%-5d|%05d|%x|%X|%08x|%s|%5s|%.2f|%c|%%", 42, 42, 42, 42, 255, 255, 0xbeef, "str", "ab", 3.14159, 65) + "\n");
local built = "";
for (local i = 0; i < 5; i++) built += i;
print(built + "\n");
print(("a" < "b") + " " + ("abc" == "ab" + "c") + "\n");
