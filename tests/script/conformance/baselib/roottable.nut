// ::name goes through the root table the closure captured when it was made.
x <- 1;
function f() { return ::x; }
local nr = { print = print, x = 2 };
local old = setroottable(nr);
print(f() + " " + (getroottable() == nr) + "\n");
local g = compilestring("return ::x;");
print(g() + "\n");
setroottable(old);
