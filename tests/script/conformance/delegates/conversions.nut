// Default methods with their optional arguments and edge values.
function show(label, f) {
  try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": " + e + "\n"); }
}
show("tointeger bases", @() "10".tointeger() + " " + "10".tointeger(16) + " " + "ff".tointeger(16) + " " + "777".tointeger(8) + " " + "z".tointeger(36) + " " + "0x1f".tointeger(0));
show("tointeger odd bases", @() "10".tointeger(1) + " " + "10".tointeger(37) + " " + "12".tointeger(2) + " " + "10".tointeger(16.5));
show("tointeger text", @() "  12".tointeger() + " " + "-12".tointeger() + " " + "12abc".tointeger() + " " + "0x10".tointeger() + " " + "1e3".tointeger() + " " + "12.9".tointeger());
show("tointeger base type", @() "10".tointeger("a"));
show("tointeger empty", @() "".tointeger());
show("tofloat", @() "1.5".tofloat() + " " + "1e3".tofloat() + " " + "-0".tofloat() + " " + "3abc".tofloat() + " " + "0x10".tofloat());
show("tofloat nan", @() "nan".tofloat());
show("numbers", @() (5.7).tointeger() + " " + (-5.7).tointeger() + " " + true.tointeger() + " " + true.tofloat() + " " + (65).tochar() + true.tochar().len());
show("find", @() "hello".find("l") + " " + "hello".find("l", 3) + " " + "hello".find("") + " " + "".find("") + " " + "hello".find("", 5) + " " + "hello".find("l", -1));
show("slice", @() "hello".slice(1) + " " + "hello".slice(-2) + " " + "hello".slice(1, -1) + " " + "hello".slice(5).len());
show("slice out of range", @() "hello".slice(0, 6));
show("slice backwards", @() "hello".slice(3, 2));
show("case ranges", @() "ABCDE".tolower(1) + " " + "ABCDE".tolower(1, 3) + " " + "abcde".toupper(-2) + " " + "abcde".toupper(0, -1));
show("case range error", @() "abc".toupper(4));
show("string order", @() ("a" <=> "b") + " " + ("b" <=> "a") + " " + ("abc" <=> "abc") + " " + ("ab" < "abc") + " " + ("B" < "a"));
show("string difference", @() ("ab" <=> "12") + " " + ("abc" <=> "ab") + " " + ("a" <=> "\xc3") + " " + ("a\0b" <=> "a\0c"));
show("mixed order", @() (1 <=> 1.5) + " " + (null <=> 1) + " " + (2.5 <=> 2));
show("compare string with number", @() "1" < 2);
local values = [1, 1.5, true, null, "s", [], {}, print];
local kinds = "";
foreach (x in values) {
  local w;
  try { w = x.weakref(); kinds += typeof w + " "; } catch (e) { kinds += "(" + e + ") "; }
}
print(kinds + "\n");
local ws = "text".weakref();
print(ws.ref() + " " + typeof ws + "\n");
function fixed(a, b = 2) {}
function va(a, ...) {}
local names = "";
foreach (n in va.getinfos().parameters) names += n + " ";
print(names + va.getinfos().varargs + " " + fixed.getinfos().defparams.len() + " " + print.getinfos().typecheck + "\n");
print(print.getinfos().paramscheck + " " + [].sort.getinfos().typecheck.len() + "\n");
