// Default parameters, varargs, lambdas and wrong argument counts.
function def(a, b = 10, c = "x") { return a + ":" + b + ":" + c; }
print(def(1) + " " + def(1, 2) + " " + def(1, 2, 3) + " " + def(1, null) + "\n");
function va(first, ...) {
  local s = first + "/" + vargv.len();
  foreach (v in vargv) s += "," + v;
  return s;
}
print(va(1) + " " + va(1, 2, 3) + "\n");
local twice = @(x) x * 2;
print(twice(21) + "\n");
try { def(); } catch (e) { print(e + "\n"); }
try { twice(1, 2); } catch (e) { print(e + "\n"); }
local sum = function(a, b) { return a + b; };
print(sum(2, 3) + "\n");
function noreturn() {}
print(noreturn() + "\n");
