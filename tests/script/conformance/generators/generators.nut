// Generators: yield, resume, foreach and status.
function countdown(n) {
  while (n > 0) { yield n; n--; }
  return "liftoff";
}
local g = countdown(3);
print(g.getstatus() + " ");
print(resume g + " " + resume g + " " + resume g + " " + resume g + " " + g.getstatus() + "\n");
try { resume g; } catch (e) { print(e + "\n"); }
foreach (i, v in countdown(4)) print(i + ":" + v + " ");
print("\n");
function fib() { local a = 0, b = 1; while (true) { yield a; local t = a + b; a = b; b = t; } }
local f = fib();
local out = [];
for (local i = 0; i < 10; i++) out.append(resume f);
foreach (v in out) print(v + " ");
print("\n");
function inner() { try { yield 1; throw "boom"; } catch (e) { yield "caught " + e; } }
foreach (v in inner()) print(v + " ");
print("\n");
function failing() { yield 1; throw "gen error"; }
local fg = failing();
resume fg;
try { resume fg; } catch (e) { print(e + " " + fg.getstatus() + "\n"); }
local abandoned = countdown(100);
resume abandoned;
abandoned = null;
print("ok\n");
