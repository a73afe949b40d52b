// foreach reads a container held in a local on every pass: replacing it in
// the body goes on over the new value from the position reached.
local list = [1, 2, 3, 4];
local seen = "";
foreach (i, x in list) {
  seen += x + " ";
  if (i == 1) list = ["a", "b", "c", "d", "e"];
}
print(seen + "\n");
local t = { only = 1 };
local kinds = "";
foreach (k, v in t) {
  kinds += typeof v + " ";
  t = "xyz";
}
print(kinds + "\n");
local n = [1, 2];
try {
  foreach (x in n) { n = 5; }
} catch (e) {
  print(e + "\n");
}
local outer = [1, 2, 3];
local copy = outer;
local count = 0;
foreach (x in outer.slice(0)) { count++; outer = []; }
print(count + " " + copy.len() + "\n");
try { print(print < 0.001); } catch (e) { print(e + "\n"); }
